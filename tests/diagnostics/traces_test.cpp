// The trace jobs with the real traceroute and tcptraceroute: against loopback inside a private
// network namespace, and through a chain of namespaces acting as routers.
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "diagnostics/diagnostics.hpp"
#include "support/isolation.hpp"
#include "support/local_dns.hpp"
#include "support/netns.hpp"
#include "support/router_chain.hpp"
#include "support/run_record.hpp"
#include "support/test_support.hpp"

using namespace orlavin::diagnostics;
using orlavin::targets::Target;
namespace run = orlavin::run;
using namespace std::chrono_literals;
using orlavin::test::RunRecord;
using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

namespace {

// Expected at the head of a TCP item when an ICMP trace of the same address comes before it. In
// TCP-only runs the first item opens with the banner instead.
const std::string rule = "\n" + std::string(55, '-') + "\n\n";
const std::string skip_note = "[TCP trace skipped: bundled tracetcp supports IPv4 targets only.]\n";

// Sets only what the trace tests vary and leaves every other field at its default. A test that
// also wants lookups or all addresses of a host traced switches those on itself.
run::RunConfig trace_config(std::vector<Target> targets, bool icmp, bool tcp) {
    run::RunConfig config;
    config.operation = run::Operation::Trace;
    config.targets = std::move(targets);
    config.enable_tracert = icmp;
    config.enable_tracetcp = tcp;
    config.tracetcp_path = tcp_trace_program({});
    return config;
}

// The DNS lookups and the trace fan-out of a trace run, as the driver runs them after its
// information sections.
void trace_run(const run::RunConfig& config, const run::EventSender& sender,
               const run::StopFlag& stop) {
    // One host list serves both steps, so the lookups and the traces work from the same hosts in
    // the same order.
    const auto hosts = distinct_hosts(config.targets);
    const auto lookups = run_dns_lookups(config, hosts, sender, stop);
    // A stop during the lookups ends the run here, before any trace is started from an incomplete
    // set of answers.
    if (!lookups.stopped) {
        run_traces(config, sender, stop, hosts, lookups);
    }
}

// Searches instead of matching the whole text, so a pattern may hit anywhere. The second argument
// is a regular expression, which is why callers escape stars and square brackets.
bool contains(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern));
}

// Fixture for traces on loopback. It keeps the resolver file in a temporary folder for the whole
// test, while every isolated() call starts a DNS server of its own.
class TracesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!orlavin::test::running_as_root()) {
            GTEST_SKIP() << "Needs root: tcptraceroute sends raw packets, and the traces run in "
                            "network namespaces of their own.";
        }
        resolv_conf_ = (dir_.path() / "resolv.conf").string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before run_isolated is given its path.
        std::ofstream(resolv_conf_) << "nameserver 127.0.0.1\n";
        // A trial run with an empty body. Where the isolation cannot be set up, the test is
        // skipped with the reason instead of failing later in isolated().
        if (auto status = orlavin::test::run_isolated(resolv_conf_, [] {}); !status) {
            GTEST_SKIP() << status.error();
        }
    }

    // Runs `body` with a private loopback where /etc/resolv.conf names a dnsmasq that knows
    // loop.orlavin.test.
    void isolated(const std::function<void()>& body) {
        auto status = orlavin::test::run_isolated(resolv_conf_, [&] {
            // Started inside the isolated part so that it listens on the private loopback, and
            // held in a local so that it lives until the body has returned.
            auto server = orlavin::test::LocalDnsServer::start(
                "127.0.0.1", "127.0.0.1 loop.orlavin.test\n127.0.0.2 loop.orlavin.test\n"
                             "::1 loop.orlavin.test\n");
            // A failed ASSERT leaves only this lambda: the body is not run, but the calling test
            // goes on after isolated().
            ASSERT_TRUE(server.ok()) << server.error();
            body();
        });
        ASSERT_TRUE(status.ok()) << status.error();
    }

    orlavin::test::TempDir dir_;
    std::string resolv_conf_;
};

} // namespace

TEST_F(TracesTest, TraceRunAgainstLoopback) {
    // Two ports on a name with three addresses, plus an IPv6 literal, give one run with several
    // addresses, several ports and a skipped TCP item.
    auto config =
        trace_config({{"loop.orlavin.test", 9}, {"loop.orlavin.test", 10}, {"::1", 9}}, true, true);
    config.include_nslookup = true;
    config.trace_all_ips = true;
    RunRecord record;
    isolated([&] {
        auto [sender, receiver] = orlavin::platform::make_channel<run::RunEvent>(0);
        run::StopFlag stop{false};
        // The events are read only after this call has returned, so the channel has to hold those
        // of the whole run.
        run_diagnostics(config, std::move(sender), stop);
        record.take(receiver);
    });

    // Per destination: its DNS section, then per address the ICMP trace and the TCP traces.
    const std::vector<run::JobKey> keys = {{0, 0, 0, 0}, {0, 1, 1, 0}, {0, 1, 2, 0}, {0, 1, 2, 1},
                                           {0, 2, 1, 0}, {0, 2, 2, 0}, {0, 2, 2, 1}, {1, 0, 0, 0},
                                           {1, 1, 1, 0}, {1, 1, 2, 0}};
    ASSERT_EQ(record.keys(), keys);
    EXPECT_FALSE(record.job_texts_differ);

    // The driver's information sections come first; nothing answers outside the namespace.
    EXPECT_TRUE(record.lanes[run::lane_info].starts_with("\nPublic IP : Unavailable\n\n"))
        << record.lanes[run::lane_info];

    // ::1 is an answer too, but only IPv4 answers are traced by address.
    auto& t = record.transcripts;
    const std::string dns_head = section_banner("loop.orlavin.test \u2014 DNS Lookup") +
                                 "> nslookup loop.orlavin.test\nServer:\t\t127.0.0.1\n";
    EXPECT_TRUE(t[keys[0]].starts_with(dns_head)) << t[keys[0]];

    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        const std::uint64_t n = address == std::string("127.0.0.1") ? 1 : 2;
        const auto& icmp = t[{0, n, 1, 0}];
        EXPECT_TRUE(icmp.starts_with(
            section_banner(std::string("loop.orlavin.test \u2014 IPv4 ") + address) +
            "> tracert -w 1000 -d " + address + "\ntraceroute to " + address + " (" + address +
            ")"))
            << icmp;
        EXPECT_TRUE(contains(icmp, std::string("\n 1  ") + address + "  [0-9.]+ ms")) << icmp;
        EXPECT_TRUE(icmp.ends_with(" ms\n\n")) << icmp;
        for (std::uint64_t p = 0; p < 2; ++p) {
            const auto& tcp = t[{0, n, 2, p}];
            const std::string port = p == 0 ? "9" : "10";
            // The echoed command has the tracetcp form although tcptraceroute does the work. The
            // port head appears because this host has two ports.
            EXPECT_TRUE(tcp.starts_with(rule + "TCP Port : " + port + "\n\n>tracetcp.exe " +
                                        address + ":" + port + " -t 1000 -n\n\n"))
                << tcp;
            // Nothing in this test listens on ports 9 and 10 of the private loopback, so the
            // destination is reached at hop 1 and reported as closed.
            EXPECT_TRUE(contains(tcp, std::string("\n 1  ") + address + " \\[closed\\]")) << tcp;
            EXPECT_TRUE(tcp.ends_with("\n\n")) << tcp;
        }
    }

    const auto& icmp6 = t[{1, 1, 1, 0}];
    EXPECT_TRUE(icmp6.starts_with(section_banner("::1") +
                                  "> tracert -w 1000 -d ::1\ntraceroute to ::1 (::1)"))
        << icmp6;
    EXPECT_TRUE(contains(icmp6, "\n 1  ::1  [0-9.]+ ms")) << icmp6;
    const auto& tcp6 = t[{1, 1, 2, 0}];
    // The whole text can be compared here because a skipped item holds no tool output with
    // changing times. With a single port there is no port head either.
    EXPECT_EQ(tcp6, rule + skip_note + "\n");

    EXPECT_EQ(record.command_failed, 1u); // the IPv6 TCP item
    EXPECT_EQ(record.progress_of(run::lane_info), (Pairs{{1, 2}, {2, 2}, {2, 2}}));
    // Pairs are items done and items in total. ICMP has three: two IPv4 addresses of the name and
    // ::1.
    EXPECT_EQ(record.progress_of(run::lane_first), (Pairs{{1, 3}, {2, 3}, {3, 3}}));
    // TCP has 2 addresses x 2 ports + 1 for ::1 = 5. The skipped item counts as done, or the lane
    // would end at 4 of 5.
    EXPECT_EQ(record.progress_of(run::lane_second),
              (Pairs{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));

    // The lanes show exactly what the transcripts hold.
    for (unsigned lane : {run::lane_first, run::lane_second}) {
        std::string joined;
        // Joins the texts in the container's own key order, so the comparison also fails if a lane
        // showed its items in another order.
        for (const auto& [key, text] : t) {
            if (key.lane == lane) {
                joined += text;
            }
        }
        EXPECT_EQ(record.lanes[lane], joined) << lane;
    }
}

// Calls run_traces directly with lookup results made by hand, so each case controls which
// addresses a host has without any DNS query. The table covers how an item's opening lines depend
// on the enabled traces, the number of ports and the address family.
TEST_F(TracesTest, ItemHeadsAndSkips) {
    struct Item {
        run::JobKey key;
        std::string head; // the transcript starts with this
    };
    struct Case {
        const char* name;
        run::RunConfig config;
        // A host missing here is traced by its own text; one with an empty list gets no items.
        TraceTargets stored;
        std::vector<Item> items; // every transcript there is
        std::size_t failed;
        Pairs icmp_progress;
        Pairs tcp_progress;
    };
    const std::string banner = section_banner("127.0.0.1");
    const std::string echo9 = ">tracetcp.exe 127.0.0.1:9 -t 1000 -n\n\n";
    const std::string echo10 = ">tracetcp.exe 127.0.0.1:10 -t 1000 -n\n\n";
    // The banner opens the first item of an address. With ICMP on, that is the ICMP trace and the
    // TCP item starts with the rule; with TCP alone, it is the first port. "TCP Port" heads appear
    // only for a host with several ports. In the case with gone.orlavin.test the keys start at 1,
    // because the host without items keeps index 0, yet the totals leave it out.
    const Case cases[] = {
        {"TCP only: the banner once, then port heads",
         trace_config({{"127.0.0.1", 9}, {"127.0.0.1", 10}}, false, true),
         {},
         {{{0, 1, 2, 0}, banner + "TCP Port : 9\n\n" + echo9},
          {{0, 1, 2, 1}, "TCP Port : 10\n\n" + echo10}},
         0,
         {},
         {{1, 2}, {2, 2}}},
        {"TCP only, one port: the banner and no port head",
         trace_config({{"127.0.0.1", 9}}, false, true),
         {},
         {{{0, 1, 2, 0}, banner + echo9}},
         0,
         {},
         {{1, 1}}},
        {"a host stored without addresses has no items",
         trace_config({{"gone.orlavin.test", 9}, {"127.0.0.1", 9}}, true, true),
         {{"gone.orlavin.test", {}}},
         {{{1, 1, 1, 0}, banner + "> tracert -w 1000 -d 127.0.0.1\n"},
          {{1, 1, 2, 0}, rule + echo9}},
         0,
         {{1, 1}},
         {{1, 1}}},
        {"IPv6 literal, TCP only: banner and skip note per port",
         trace_config({{"::1", 9}, {"::1", 10}}, false, true),
         {},
         {{{0, 1, 2, 0}, section_banner("::1") + "TCP Port : 9\n\n" + skip_note + "\n"},
          {{0, 1, 2, 1}, "TCP Port : 10\n\n" + skip_note + "\n"}},
         2,
         {},
         {{1, 2}, {2, 2}}},
        {"ICMP only",
         trace_config({{"127.0.0.1", 9}, {"127.0.0.1", 10}}, true, false),
         {},
         {{{0, 1, 1, 0}, banner + "> tracert -w 1000 -d 127.0.0.1\n"}},
         0,
         {{1, 1}},
         {}},
        {"a stored host is traced at its addresses, titled with them",
         trace_config({{"loop.orlavin.test", 9}}, false, true),
         {{"loop.orlavin.test", {"127.0.0.1"}}},
         {{{0, 1, 2, 0}, section_banner("loop.orlavin.test \u2014 IPv4 127.0.0.1") + echo9}},
         0,
         {},
         {{1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunRecord record;
        isolated([&] {
            auto [sender, receiver] = orlavin::platform::make_channel<run::RunEvent>(0);
            run::StopFlag stop{false};
            DnsLookups lookups;
            lookups.trace_targets = c.stored;
            run_traces(c.config, sender, stop, distinct_hosts(c.config.targets), lookups);
            // The sender is still open at this point, so take() has to return once the queued
            // events are read and must not wait for the channel to close.
            record.take(receiver);
        });
        // Equal counts plus a matching head for every expected key rule out unexpected
        // transcripts.
        ASSERT_EQ(record.transcripts.size(), c.items.size());
        for (const auto& item : c.items) {
            const auto& text = record.transcripts[item.key];
            EXPECT_TRUE(text.starts_with(item.head)) << text;
            EXPECT_TRUE(text.ends_with("\n\n")) << text;
        }
        // Each skipped IPv6 port counts as a failed command, so the case with two ports expects 2.
        // A closed port is a normal result and adds nothing.
        EXPECT_EQ(record.command_failed, c.failed);
        EXPECT_EQ(record.progress_of(run::lane_first), c.icmp_progress);
        EXPECT_EQ(record.progress_of(run::lane_second), c.tcp_progress);
        EXPECT_TRUE(record.progress_of(run::lane_info).empty());
    }
}

// Two targets are given so that each lane has an item running and one waiting. The stop must end
// the running item and keep the waiting one from starting.
TEST_F(TracesTest, StopEndsBothJobs) {
    // 127.0.0.2 swallows every probe, so both tools are still waiting when the stop comes.
    const auto config = trace_config({{"127.0.0.2", 9}, {"127.0.0.1", 9}}, true, true);
    RunRecord record;
    std::chrono::steady_clock::duration took{};
    isolated([&] {
        // The rule is added from inside the isolated part, so it drops packets on the private
        // loopback only.
        ASSERT_TRUE(orlavin::test::run_program(
            {"nft", "add table ip hush; add chain ip hush in { type filter hook input priority 0; "
                    "}; add rule ip hush in ip daddr 127.0.0.2 drop"}));

        auto [sender, receiver] = orlavin::platform::make_channel<run::RunEvent>(0);
        run::StopFlag stop{false};
        std::atomic<bool> ended{false};
        // The lambda is mutable because the captured sender is moved on into the run. The flags
        // and the receiver are declared before the thread, so they outlive its joining destructor
        // when an assertion returns early.
        std::jthread run([&, run_sender = std::move(sender)]() mutable {
            run_diagnostics(config, std::move(run_sender), stop);
            ended = true;
        });
        const bool both_running = orlavin::test::wait_until(
            [&] {
                // Transcripts grow only when events are taken, so each poll drains the channel
                // first. Waiting for the opening line of both tools makes sure the stop meets
                // running programs and not ones still to be started.
                record.take(receiver);
                return record.transcripts[{0, 1, 1, 0}].find("traceroute to") !=
                           std::string::npos &&
                       record.transcripts[{0, 1, 2, 0}].find("Tracing the path") !=
                           std::string::npos;
            },
            10s);
        ASSERT_TRUE(both_running) << record.lanes[1] << record.lanes[2];
        const auto start = std::chrono::steady_clock::now();
        stop = true;
        // The 5 seconds only bound the wait; the stricter limit on the measured time is checked
        // after the isolated part.
        EXPECT_TRUE(orlavin::test::wait_until([&] { return ended.load(); }, 5s));
        took = std::chrono::steady_clock::now() - start;
        // Joined before the last take(), so that the closing events of both jobs are in the
        // channel by then.
        run.join();
        record.take(receiver);
    });
    // Without the stop both tools would wait seconds on every silent hop.
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(record.keys(), (std::vector<run::JobKey>{{0, 1, 1, 0}, {0, 1, 2, 0}}));
    for (const auto& [key, text] : record.transcripts) {
        EXPECT_TRUE(text.ends_with("\n[Stopped]\n\n")) << text;
    }
    // A stopped trace is not counted as a failed command.
    EXPECT_EQ(record.command_failed, 0u);
    // The interrupted item is not counted as done, so each lane reports 0 of its 2 items.
    EXPECT_EQ(record.progress_of(run::lane_first), (Pairs{{0, 2}}));
    EXPECT_EQ(record.progress_of(run::lane_second), (Pairs{{0, 2}}));
}

// Traces from the client end of a line of router namespaces.
class TracesThroughRouters : public ::testing::Test {
protected:
    // Builds the chain; skips the test where namespaces cannot be made.
    void make_chain(std::size_t routers, const std::set<std::size_t>& silent) {
        // GTEST_SKIP returns from this helper only. Tests have to ask IsSkipped() afterwards and
        // leave, because chain_ is still null then.
        if (const auto why = orlavin::test::netns_unavailable(); !why.empty()) {
            GTEST_SKIP() << "Router namespaces unavailable: " << why << ".";
        }
        auto made = orlavin::test::RouterChain::create(routers, silent);
        if (!made.ok()) {
            GTEST_SKIP() << "Network namespaces unavailable: " << made.error();
        }
        chain_ = std::move(made).value();
    }

    // Runs the lookups and the traces of `config` inside the client namespace.
    RunRecord trace_from_client(const run::RunConfig& config) {
        RunRecord record;
        const bool joined = chain_->client().run([&] {
            auto [sender, receiver] = orlavin::platform::make_channel<run::RunEvent>(0);
            run::StopFlag stop{false};
            trace_run(config, sender, stop);
            record.take(receiver);
        });
        // An EXPECT, since ASSERT cannot be used in a function that returns a value. If the client
        // namespace could not be entered, the caller gets an empty record and its own checks fail
        // too.
        EXPECT_TRUE(joined) << chain_->client().name();
        return record;
    }

    // Hop `n`'s address as a pattern.
    std::string hop(std::size_t n) const {
        return std::regex_replace(chain_->hop_address(n), std::regex("\\."), "\\.");
    }

    // Null until make_chain succeeds; the other helpers dereference it unchecked.
    std::unique_ptr<orlavin::test::RouterChain> chain_;
};

TEST_F(TracesThroughRouters, KnownHopsAndASilentOne) {
    // Two routers put the destination at hop 3, and router 2 is the one that stays silent.
    make_chain(2, {2});
    if (IsSkipped()) {
        return;
    }
    auto record = trace_from_client(trace_config({{chain_->destination(), 80}}, true, true));

    const auto& icmp = record.transcripts[{0, 1, 1, 0}];
    const auto& tcp = record.transcripts[{0, 1, 2, 0}];
    EXPECT_TRUE(contains(icmp, "\n 1  " + hop(1) + "  [0-9.]+ ms")) << icmp;
    // Three stars are three unanswered probes. The trace must go on past them to hop 3.
    EXPECT_TRUE(contains(icmp, "\n 2  \\* \\* \\*\n")) << icmp;
    EXPECT_TRUE(contains(icmp, "\n 3  " + hop(3) + "  [0-9.]+ ms")) << icmp;
    EXPECT_TRUE(contains(tcp, "\n 1  " + hop(1) + "  [0-9.]+ ms")) << tcp;
    EXPECT_TRUE(contains(tcp, "\n 2  \\* \\* \\*\n")) << tcp;
    // The destination refuses port 80, which still proves that it was reached. Neither that nor
    // the silent hop counts as a failed command.
    EXPECT_TRUE(contains(tcp, "\n 3  " + hop(3) + " \\[closed\\]")) << tcp;
    EXPECT_EQ(record.command_failed, 0u);
}

// A firewall that answers pings but drops UDP: the ICMP trace probes with echo requests, as
// tracert does, and so reaches the destination instead of ending in lost hops.
TEST_F(TracesThroughRouters, IcmpTraceReachesADestinationThatDropsUdp) {
    // One router, so the destination is hop 2.
    make_chain(1, {});
    if (IsSkipped()) {
        return;
    }
    // The rule is set in the destination's namespace only, so the router still answers as usual.
    // An ASSERT, because without the rule the test would pass for UDP probes too.
    ASSERT_TRUE(chain_->destination_space().nft("table inet no_udp {\n"
                                                "    chain input {\n"
                                                "        type filter hook input priority 0; "
                                                "policy accept;\n"
                                                "        meta l4proto udp drop\n"
                                                "    }\n"
                                                "}\n"));
    auto record = trace_from_client(trace_config({{chain_->destination(), 80}}, true, false));

    const auto& icmp = record.transcripts[{0, 1, 1, 0}];
    EXPECT_TRUE(contains(icmp, "\n 2  " + hop(2) + "  [0-9.]+ ms")) << icmp;
    EXPECT_FALSE(contains(icmp, "\n 3 ")) << icmp; // the trace ends at the destination
    EXPECT_EQ(record.command_failed, 0u);
}
