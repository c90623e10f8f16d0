/*
 * Runs the NAT branch against a local STUN responder and checks how its result and the HTTP
 * address passed in combine at the end of the summary. One responder serves the whole table, while
 * each case gets its own channel, stop flag and options. The events are collected after the branch
 * has returned.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/nat_run.hpp"
#include "stun/collected_events.hpp"
#include "stun/stun_responder.hpp"

namespace orlavin::diagnostics {
namespace {

using platform::IpAddress;

struct Case {
    const char* name;
    bool server_answers;
    std::optional<IpAddress> http_ip;
    bool stop_first;
    std::string public_ip_line;
    bool differs_line;
    std::vector<std::string> announced;
    std::vector<std::uint8_t> advice;
};

// The HTTP address wins the Public IP line; the STUN address fills in, and is announced, when
// there is no HTTP one. The line about differing addresses needs both, so no_server_http lacks it,
// and an IPv6 address beside the IPv4 one from STUN counts as different. Advice is 0 with a STUN
// answer, 3 with an HTTP address alone, 4 with neither, and absent after a stop.
TEST(NatBranch, SummaryPublicIpAndAdvice) {
    const IpAddress stun_ip = *platform::parse_ipv4("203.0.113.5");
    const IpAddress other_ip = *platform::parse_ipv4("198.51.100.20");
    const IpAddress v6_ip = *platform::parse_ipv6("2001:db8::5");
    const Case cases[] = {
        {"stun_only",
         true,
         std::nullopt,
         false,
         "Public IP : 203.0.113.5\n",
         false,
         {"203.0.113.5"},
         {0}},
        {"http_equal", true, stun_ip, false, "Public IP : 203.0.113.5\n", false, {}, {0}},
        {"http_other", true, other_ip, false, "Public IP : 198.51.100.20\n", true, {}, {0}},
        {"http_other_family", true, v6_ip, false, "Public IP : 2001:db8::5\n", true, {}, {0}},
        {"no_server_http", false, other_ip, false, "Public IP : 198.51.100.20\n", false, {}, {3}},
        {"no_server_no_http",
         false,
         std::nullopt,
         false,
         "Public IP : Unavailable\n",
         false,
         {},
         {4}},
        {"stopped", true, std::nullopt, true, "Public IP : Unavailable\n", false, {}, {}},
    };
    test::StunResponder server(test::ResponderScript{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run::StopFlag stop{c.stop_first};
        auto [sender, receiver] = platform::make_channel<run::RunEvent>();
        stun::NatTestOptions options;
        // Without the laboratory setting the loopback server counts as unresolved at once.
        options.servers = {server.server_entry()};
        options.lab = c.server_answers;
        run_nat_branch(sender, stop, c.http_ip, options);
        const test::CollectedEvents events = test::collect_events(receiver);

        const std::string& lane2 = events.lanes[run::lane_second];
        EXPECT_EQ(lane2.rfind("NAT Test Summary\n", 0), 0u) << lane2;
        const std::string tail =
            "\nUDP behavior observed on this path only.\n" + c.public_ip_line +
            (c.differs_line ? "The HTTP public IP differs from the STUN UDP address.\n" : "");
        // On a text shorter than the tail the subtraction below would wrap around and substr()
        // would throw.
        ASSERT_GE(lane2.size(), tail.size());
        EXPECT_EQ(lane2.substr(lane2.size() - tail.size()), tail);
        EXPECT_EQ(events.public_ips, c.announced);
        EXPECT_EQ(events.advice, c.advice);
    }
}

} // namespace
} // namespace orlavin::diagnostics
