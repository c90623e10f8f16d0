/*
 * Runs the NAT type test against scripted STUN responders on loopback and checks the measured
 * behaviours, verdict, advice and transcript. A helper makes each run synchronously, then drains
 * its event channel, so the result and the emitted text are looked at together. The matrix drives
 * the responder through combinations of mapping, filtering and lost requests; separate tests cover
 * the choice of server, refused addresses, stopping and silence. The summary tests at the end need
 * no network: they build results by hand and check the order of the verdict rules and the exact
 * wording.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stun/collected_events.hpp"
#include "stun/stun.hpp"
#include "stun/stun_responder.hpp"

namespace orlavin::stun {
namespace {

using test::Behavior;
using test::Role;
using test::StunRequest;

const std::string public_endpoint = "203.0.113.5:40000";

// One finished run: the returned result, the events sent on the way and the wall time, which the
// stop and timeout tests put a limit on.
struct NatRun {
    NatResult result;
    test::CollectedEvents events;
    std::chrono::steady_clock::duration took{};
};

// `lab` is on by default because the responders listen on loopback, which is refused as a server
// address otherwise.
NatRun run_against(std::vector<std::string> servers, bool lab = true,
                   run::StopFlag* stop_flag = nullptr) {
    // Stands in when the caller has no flag to raise; it stays false, so such a run ends by
    // itself.
    run::StopFlag own_stop{false};
    run::StopFlag& stop = stop_flag != nullptr ? *stop_flag : own_stop;
    auto [sender, receiver] = platform::make_channel<run::RunEvent>();
    NatTestOptions options;
    options.servers = std::move(servers);
    options.lab = lab;
    NatRun run;
    const auto start = std::chrono::steady_clock::now();
    // Returns only when the test is over. The events have to be collected after it, since the
    // collector stops at the first moment the channel is empty.
    run.result = run_nat_test(stop, sender, options);
    run.took = std::chrono::steady_clock::now() - start;
    run.events = test::collect_events(receiver);
    return run;
}

// Both fields must match: with the default `change` of 0 a request for an answer from another
// address or port is not counted, even at the same role.
bool is(const StunRequest& r, Role role, std::uint32_t change = 0) {
    return r.role == role && r.change == change;
}

// `mapped`, `filtering` and `lose` script the responder; the remaining members are what the client
// must conclude from it. The two sides can differ, as a lost request can leave a behaviour
// Unknown.
struct MatrixCase {
    std::string name;
    std::function<SocketAddress(const StunRequest&)> mapped;
    Behavior filtering;
    std::function<bool(const StunRequest&)> lose;
    NatBehavior mapping_seen;
    NatBehavior filtering_seen;
    std::string verdict;
};

// Starts with all nine pairs of three mappings and three filterings, where the client must find
// exactly what was scripted. After them come cases with lost requests, a port-only remapping and
// no NAT at all.
std::vector<MatrixCase> matrix() {
    using NB = NatBehavior;
    const auto ei = test::nat_mapping(Behavior::EndpointIndependent);
    const auto ad = test::nat_mapping(Behavior::AddressDependent);
    const auto apd = test::nat_mapping(Behavior::AddressAndPortDependent);
    const std::string symmetric = "Symmetric NAT (destination-dependent mapping)";
    const std::string inconclusive = "NAT detected — type inconclusive";
    // Loses the plain request to the alternate address and port, the one that tells
    // address-dependent from address-and-port-dependent mapping.
    const auto mapping3_lost = [](const StunRequest& r) {
        return is(r, Role::Alt);
    };
    // Filtering names the cone type only while the mapping is endpoint-independent; with either
    // dependent mapping the verdict is symmetric whatever the filtering is.
    std::vector<MatrixCase> cases = {
        {"ei_ei", ei, Behavior::EndpointIndependent, nullptr, NB::EndpointIndependent,
         NB::EndpointIndependent, "Full-cone NAT"},
        {"ei_ad", ei, Behavior::AddressDependent, nullptr, NB::EndpointIndependent,
         NB::AddressDependent, "Restricted-cone NAT"},
        {"ei_apd", ei, Behavior::AddressAndPortDependent, nullptr, NB::EndpointIndependent,
         NB::AddressAndPortDependent, "Port-restricted-cone NAT"},
        {"ad_ei", ad, Behavior::EndpointIndependent, nullptr, NB::AddressDependent,
         NB::EndpointIndependent, symmetric},
        {"ad_ad", ad, Behavior::AddressDependent, nullptr, NB::AddressDependent,
         NB::AddressDependent, symmetric},
        {"ad_apd", ad, Behavior::AddressAndPortDependent, nullptr, NB::AddressDependent,
         NB::AddressAndPortDependent, symmetric},
        {"apd_ei", apd, Behavior::EndpointIndependent, nullptr, NB::AddressAndPortDependent,
         NB::EndpointIndependent, symmetric},
        {"apd_ad", apd, Behavior::AddressDependent, nullptr, NB::AddressAndPortDependent,
         NB::AddressDependent, symmetric},
        {"apd_apd", apd, Behavior::AddressAndPortDependent, nullptr, NB::AddressAndPortDependent,
         NB::AddressAndPortDependent, symmetric},
        // Only Control answers and Mapping III is lost: the filtering cannot be told.
        {"control_only_mapping3_lost", ei, Behavior::AddressAndPortDependent, mapping3_lost,
         NB::EndpointIndependent, NB::Unknown, inconclusive},
        // Mapping III lost with a Mapping II that differs from Test I.
        {"mapping3_lost_after_change", ad, Behavior::EndpointIndependent, mapping3_lost,
         NB::Unknown, NB::EndpointIndependent, inconclusive},
        {"mapping2_lost", ei, Behavior::EndpointIndependent,
         [](const StunRequest& r) { return is(r, Role::AltIp); }, NB::Unknown,
         NB::EndpointIndependent, inconclusive},
        // Nothing answers on the primary after Test I.
        {"control_lost", ei, Behavior::AddressAndPortDependent,
         [](const StunRequest& r) { return is(r, Role::Primary) && r.number > 1; },
         NB::EndpointIndependent, NB::Unknown, inconclusive},
        // Mapping II equals Test I, Mapping III does not.
        {"port_change_only_remaps",
         [](const StunRequest& r) {
             return SocketAddress{IpAddress::v4(0xCB007105),
                                  static_cast<std::uint16_t>(r.role == Role::Alt ? 40001 : 40000)};
         },
         Behavior::EndpointIndependent, nullptr, NB::AddressAndPortDependent,
         NB::EndpointIndependent, symmetric},
        // A LAN endpoint equal to the public one comes before every mapping rule.
        {"no_nat", test::no_nat, Behavior::EndpointIndependent, nullptr, NB::EndpointIndependent,
         NB::EndpointIndependent, "No NAT detected on the tested path"},
    };
    return cases;
}

void PrintTo(const MatrixCase& c, std::ostream* os) {
    *os << c.name;
}

class Matrix : public testing::TestWithParam<MatrixCase> {};

TEST_P(Matrix, Verdict) {
    const MatrixCase& c = GetParam();
    test::ResponderScript script;
    script.mapped = c.mapped;
    script.filtering = c.filtering;
    script.lose = c.lose;
    test::StunResponder server(script);
    const NatRun run = run_against({server.server_entry()});

    EXPECT_EQ(run.result.server, server.server_entry());
    EXPECT_FALSE(run.result.stopped);
    ASSERT_TRUE(run.result.lan_endpoint.has_value());
    EXPECT_EQ(run.result.lan_endpoint->ip, IpAddress::v4(0x7F000001));
    ASSERT_TRUE(run.result.stun_public_endpoint.has_value());
    // Without a NAT the public endpoint is the client's own one on loopback, so the fixed endpoint
    // does not apply.
    if (c.name != "no_nat") {
        EXPECT_EQ(run.result.stun_public_endpoint->to_string(), public_endpoint);
        ASSERT_EQ(run.result.public_ips.size(), 1u);
    }
    EXPECT_EQ(run.result.mapping, c.mapping_seen);
    EXPECT_EQ(run.result.filtering, c.filtering_seen);
    EXPECT_EQ(nat_verdict(run.result), c.verdict);
    EXPECT_NE(nat_summary(run.result).find("NAT Type : " + c.verdict + "\n"), std::string::npos);

    // Lane 1 receives the transcript. `rfind` with position 0 can match only at the very start, so
    // nothing may be written before the server line.
    const std::string& transcript = run.events.lanes[1];
    EXPECT_EQ(transcript.rfind("\nSTUN server : " + server.server_entry() +
                                   "\n\nTest I — UDP connectivity\n",
                               0),
              0u);
    // These labels are expected in every case, also where the request was lost: a step is
    // announced whether or not it gets an answer.
    for (const char* label :
         {"Mapping II — alternate IP, primary port", "Mapping III — alternate IP and port"}) {
        EXPECT_NE(transcript.find(label), std::string::npos) << label;
    }
    // Filtering III and Control only follow an unanswered Filtering II.
    const bool f2_answered = c.filtering == Behavior::EndpointIndependent;
    // Compares two booleans, so it fails both when the step is missing and when it runs without
    // need. `control_lost`, for instance, filters by address and port, so the label must be there.
    EXPECT_EQ(transcript.find("Filtering III — change port") != std::string::npos, !f2_answered);
}

INSTANTIATE_TEST_SUITE_P(NatTest, Matrix, testing::ValuesIn(matrix()),
                         [](const testing::TestParamInfo<MatrixCase>& p) { return p.param.name; });

// A server that answers but offers no alternate address cannot support the mapping tests, so the
// run moves on and reports the second server as its own.
TEST(NatTest, FirstServerWithoutAlternateFallsThroughToTheSecond) {
    test::ResponderScript plain;
    // Replies still carry a mapped address, so this server counts as answering; only the alternate
    // is absent.
    plain.other_address = std::nullopt;
    test::StunResponder first(plain);
    test::StunResponder second(test::ResponderScript{});
    const NatRun run = run_against({first.server_entry(), second.server_entry()});

    EXPECT_EQ(run.result.server, second.server_entry());
    EXPECT_EQ(nat_verdict(run.result), "Full-cone NAT");
    EXPECT_NE(nat_summary(run.result).find("Server : " + second.server_entry() + "\n"),
              std::string::npos);
    // Exactly once: the first server gets the remark, and the second must not.
    EXPECT_EQ(test::occurrences(run.events.lanes[1],
                                "The server does not advertise an alternate RFC 5780 address.\n"),
              1u);
    // Mapping III was answered on the first send, so the alternate endpoint saw a single request
    // and no repeat.
    EXPECT_EQ(second.requests(Role::Alt), 1u);
}

TEST(NatTest, WithoutAnyAlternateTheFirstAnsweringServerIsKept) {
    test::ResponderScript plain;
    plain.other_address = std::nullopt;
    test::StunResponder first(plain);
    // An alternate that differs in address only does not count either.
    test::ResponderScript same_port;
    // Mapping III needs an endpoint that differs in address and in port, which this one cannot
    // give.
    same_port.other_address = Role::AltIp;
    test::StunResponder second(same_port);
    const NatRun run = run_against({first.server_entry(), second.server_entry()});

    // Both servers were tried and neither was suitable, so the first one's observation is kept and
    // the second does not overwrite it.
    EXPECT_EQ(run.result.server, first.server_entry());
    EXPECT_EQ(run.result.mapping, NatBehavior::Unknown);
    EXPECT_EQ(run.result.filtering, NatBehavior::Unknown);
    EXPECT_EQ(run.result.stun_public_endpoint->to_string(), public_endpoint);
    EXPECT_EQ(nat_verdict(run.result), "NAT detected — type inconclusive");
    // A public endpoint is known but no behaviour is: index 6 goes with an inconclusive type,
    // unlike 3 and 4, which mean that nothing answered.
    EXPECT_EQ(nat_advice_index(run.result, true), 6);
    EXPECT_EQ(test::occurrences(run.events.lanes[1],
                                "The server does not advertise an alternate RFC 5780 address.\n"),
              2u);
    // The incomplete alternate is turned down before anything is sent to it.
    EXPECT_EQ(second.requests(Role::AltIp), 0u);
}

TEST(NatTest, PrivateServersNeedTheLaboratorySetting) {
    test::StunResponder server(test::ResponderScript{});
    // Three kinds of refused entry: a loopback address with a live responder behind it, a host
    // name that stands for loopback, and text without a port.
    const NatRun run = run_against({server.server_entry(), "localhost:3478", "no-port-here"},
                                   /*lab=*/false);
    // The whole lane is compared, so each entry must give its heading and one error line and no
    // test step may begin. A refused address reads the same as an unresolvable one.
    EXPECT_EQ(run.events.lanes[1],
              "\nSTUN server : " + server.server_entry() +
                  "\nCould not resolve an IPv4 server address.\n"
                  "\nSTUN server : localhost:3478\nCould not resolve an IPv4 server address.\n"
                  "\nSTUN server : no-port-here\nCould not resolve an IPv4 server address.\n");
    // The responder was up and would have replied; zero requests show that the address was refused
    // before sending.
    EXPECT_EQ(server.requests(Role::Primary), 0u);
    EXPECT_EQ(nat_verdict(run.result), "Inconclusive — no STUN response");
    EXPECT_TRUE(run.result.server.empty());
}

TEST(NatTest, StopDuringTheSeriesEndsTheTest) {
    // Declared before the responder and so destroyed after it: the callback holds a reference to
    // this flag for as long as the responder exists.
    run::StopFlag stop{false};
    test::ResponderScript script;
    script.on_request = [&stop](const StunRequest& r) {
        if (r.change == change_ip_and_port) {
            stop = true;
        }
    };
    test::StunResponder server(script);
    // The same server is listed twice so that a run which ignored the flag would go on to a second
    // heading in the transcript.
    const NatRun run = run_against({server.server_entry(), server.server_entry()}, true, &stop);

    EXPECT_TRUE(run.result.stopped);
    EXPECT_EQ(nat_verdict(run.result), "Stopped — partial observations");
    // A stopped run gives no advice at all, not even the index for an inconclusive type.
    EXPECT_EQ(nat_advice_index(run.result, true), std::nullopt);
    EXPECT_EQ(test::occurrences(run.events.lanes[1], "\nSTUN server : "), 1u);
    // The mapping steps go to the alternate endpoints and come after the change request, so
    // neither may see any traffic.
    EXPECT_EQ(server.requests(Role::AltIp), 0u);
    EXPECT_EQ(server.requests(Role::Alt), 0u);
    // Less than the 3.5 s that one unanswered transaction takes, so waiting out its timeouts after
    // the stop would fail here.
    EXPECT_LT(run.took, std::chrono::seconds(2));
}

TEST(NatTest, NoReachableServerIsInconclusiveWithinTheDocumentedWaits) {
    // Closed ports on loopback: nothing answers.
    std::vector<std::string> servers;
    for (std::uint32_t host : {0x7F000003u, 0x7F000004u, 0x7F000005u}) {
        auto socket = platform::UdpSocket::bind({IpAddress::v4(host), 0});
        ASSERT_TRUE(socket.ok());
        servers.push_back(socket->local_address()->to_string());
    }
    const NatRun run = run_against(servers);

    EXPECT_EQ(nat_verdict(run.result), "Inconclusive — no STUN response");
    // The flag says whether a public IP is known over HTTP. With no STUN reply it selects the
    // advice: 4 without such an IP, 3 with one.
    EXPECT_EQ(nat_advice_index(run.result, false), 4);
    EXPECT_EQ(nat_advice_index(run.result, true), 3);
    // Three servers with three attempts each; silence from one server does not end the run.
    EXPECT_EQ(test::occurrences(run.events.lanes[1], "No matching response.\n"), 9u);
    // Three transactions of 0.5 + 1 + 2 s, with room for a slow machine.
    EXPECT_LT(run.took, std::chrono::seconds(16));
}

// A complete result with one public IP and a LAN endpoint that differs from the public one, so
// none of the earlier verdict rules applies and the two behaviours decide.
NatResult measured(NatBehavior mapping, NatBehavior filtering) {
    NatResult r;
    r.server = "stun.example.net:3478";
    r.public_ips = {*platform::parse_ipv4("203.0.113.5")};
    r.stun_public_endpoint = SocketAddress{r.public_ips[0], 40000};
    r.lan_endpoint = SocketAddress{*platform::parse_ipv4("192.168.1.20"), 51000};
    r.mapping = mapping;
    r.filtering = filtering;
    return r;
}

TEST(NatSummary, VerdictAndAdviceRules) {
    using NB = NatBehavior;
    struct Row {
        const char* name;
        NatResult result;
        const char* verdict;
        // The two advice columns differ in the `empty` row only: an HTTP address matters just when
        // no STUN server answered.
        std::optional<std::uint8_t> advice_with_http_ip;
        std::optional<std::uint8_t> advice_without;
    };
    // Would be a full cone without the flag, which shows that `stopped` is looked at before the
    // measurements.
    NatResult stopped = measured(NB::EndpointIndependent, NB::EndpointIndependent);
    stopped.stopped = true;
    // Address-dependent mapping alone would read as symmetric; a second public IP has to take
    // precedence, as the behaviours may then belong to different paths.
    NatResult two_ips = measured(NB::AddressDependent, NB::EndpointIndependent);
    two_ips.public_ips.push_back(*platform::parse_ipv4("198.51.100.9"));
    // Here too the mapping says symmetric, but equal LAN and public endpoints come first and give
    // the no-NAT verdict.
    NatResult no_nat = measured(NB::AddressDependent, NB::EndpointIndependent);
    no_nat.lan_endpoint = no_nat.stun_public_endpoint;
    // Rows go roughly in the order of the rules. `ad` leaves the filtering Unknown and is still
    // symmetric, while `filtering_unknown` with endpoint-independent mapping is inconclusive:
    // filtering is needed only in the second case.
    const Row rows[] = {
        {"stopped", stopped, "Stopped — partial observations", std::nullopt, std::nullopt},
        {"two_ips", two_ips, "Inconclusive — multiple STUN public IPs", 5, 5},
        {"empty", NatResult{}, "Inconclusive — no STUN response", 3, 4},
        {"no_nat", no_nat, "No NAT detected on the tested path", 2, 2},
        {"ad", measured(NB::AddressDependent, NB::Unknown),
         "Symmetric NAT (destination-dependent mapping)", 2, 2},
        {"apd", measured(NB::AddressAndPortDependent, NB::EndpointIndependent),
         "Symmetric NAT (destination-dependent mapping)", 2, 2},
        {"full_cone", measured(NB::EndpointIndependent, NB::EndpointIndependent), "Full-cone NAT",
         0, 0},
        {"restricted", measured(NB::EndpointIndependent, NB::AddressDependent),
         "Restricted-cone NAT", 1, 1},
        {"port_restricted", measured(NB::EndpointIndependent, NB::AddressAndPortDependent),
         "Port-restricted-cone NAT", 1, 1},
        {"filtering_unknown", measured(NB::EndpointIndependent, NB::Unknown),
         "NAT detected — type inconclusive", 6, 6},
        {"mapping_unknown", measured(NB::Unknown, NB::EndpointIndependent),
         "NAT detected — type inconclusive", 6, 6},
    };
    for (const Row& row : rows) {
        // The row's name is added to each check because the loop runs all rows on the same lines.
        EXPECT_EQ(nat_verdict(row.result), row.verdict) << row.name;
        EXPECT_EQ(nat_advice_index(row.result, true), row.advice_with_http_ip) << row.name;
        EXPECT_EQ(nat_advice_index(row.result, false), row.advice_without) << row.name;
    }
}

TEST(NatSummary, Texts) {
    // The text is compared as a whole, so labels, order and blank lines are all fixed. The line
    // listing the IPs belongs to results with more than one and keeps the order in which they were
    // stored.
    NatResult two_ips = measured(NatBehavior::AddressDependent, NatBehavior::AddressDependent);
    two_ips.public_ips.push_back(*platform::parse_ipv4("198.51.100.9"));
    EXPECT_EQ(nat_summary(two_ips), "NAT Test Summary\n================\n"
                                    "NAT Type : Inconclusive — multiple STUN public IPs\n"
                                    "LAN endpoint : 192.168.1.20:51000\n"
                                    "STUN public endpoint : 203.0.113.5:40000\n"
                                    "Mapping : Address-dependent\n"
                                    "Filtering : Address-dependent\n"
                                    "Server : stun.example.net:3478\n"
                                    "Multiple STUN public IPs : 203.0.113.5, 198.51.100.9\n"
                                    "\nUDP behavior observed on this path only.\n");
    // A default result must still print each field, with Unavailable or Unknown for what was not
    // measured, and without the line for several IPs.
    EXPECT_EQ(nat_summary(NatResult{}), "NAT Test Summary\n================\n"
                                        "NAT Type : Inconclusive — no STUN response\n"
                                        "LAN endpoint : Unavailable\n"
                                        "STUN public endpoint : Unavailable\n"
                                        "Mapping : Unknown\n"
                                        "Filtering : Unknown\n"
                                        "Server : Unavailable\n"
                                        "\nUDP behavior observed on this path only.\n");
    EXPECT_EQ(nat_advice_text(3), "No STUN reply — check the router firewall and retry.");
    // Only the beginning is checked, so the rest of this longer advice can be reworded without
    // touching the test.
    EXPECT_TRUE(nat_advice_text(0).starts_with(
        "Open NAT — endpoint-independent mapping and filtering.\nYou may be able"));
    // The indices expected in these tests run from 0 to 6; one past them gives empty text rather
    // than an error.
    EXPECT_TRUE(nat_advice_text(7).empty());
}

} // namespace
} // namespace orlavin::stun
