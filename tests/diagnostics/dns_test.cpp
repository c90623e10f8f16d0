// The DNS Lookup sections with the real nslookup against a local dnsmasq. Everything runs
// in private namespaces, so the machine's resolver is neither asked nor changed.
#include <algorithm>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "diagnostics/dns.hpp"
#include "diagnostics/traces.hpp"
#include "platform/ip_address.hpp"
#include "support/isolation.hpp"
#include "support/local_dns.hpp"
#include "support/run_record.hpp"
#include "support/test_support.hpp"

using namespace orlavin::diagnostics;
using orlavin::targets::Target;
namespace run = orlavin::run;
using orlavin::test::RunRecord;

namespace {

const char* const hosts_file = "192.0.2.10 several.orlavin.test\n"
                               "192.0.2.11 several.orlavin.test\n"
                               "2001:db8::10 several.orlavin.test\n"
                               "198.51.100.7 single.orlavin.test\n"
                               // Outside ".test": the AAAA query has nowhere to go and is
                               // refused, after the A answer came from this file.
                               "192.0.2.30 onlyv4.orlavin.example\n";

// Gives the numeric form that the seen hosts are compared in. The parse result is used unchecked,
// so the text must be a valid IPv4 literal.
std::uint32_t v4(const char* text) {
    return orlavin::platform::parse_ipv4(text)->v4_value();
}

// Drops order and repeats, so a test that cares about an address seen twice also compares the size
// of the vector.
std::set<std::uint32_t> as_set(const std::vector<std::uint32_t>& values) {
    return {values.begin(), values.end()};
}

class DnsLookupsTest : public ::testing::Test {
protected:
    // A skip in here keeps the test body from running, so missing rights or a machine that can't
    // set up the isolation count as skipped, not as failed.
    void SetUp() override {
        if (!orlavin::test::running_as_root()) {
            GTEST_SKIP() << "Needs root: private mount and network namespaces and dnsmasq on "
                            "port 53.";
        }
        resolv_conf_ = (dir_.path() / "resolv.conf").string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before run_isolated() is given its path.
        std::ofstream(resolv_conf_) << "nameserver 127.0.0.1\n";
        // A trial run with an empty body, which shows whether isolation works before a test relies
        // on it. In lookups() the same error is a test failure.
        if (auto status = orlavin::test::run_isolated(resolv_conf_, [] {}); !status) {
            GTEST_SKIP() << status.error();
        }
    }

    // Runs the lookups where /etc/resolv.conf names a dnsmasq serving `hosts_file`.
    DnsLookups lookups(const run::RunConfig& config, RunRecord& record, bool stop_first = false) {
        // Filled by reference from inside the lambda. A failed ASSERT_TRUE there leaves the lambda
        // but not lookups(), so without a server the caller's checks go on with an empty result
        // and an untouched record.
        DnsLookups result;
        auto status = orlavin::test::run_isolated(resolv_conf_, [&] {
            // dnsmasq repeats an address that is given twice, as some servers do.
            auto server = orlavin::test::LocalDnsServer::start(
                "127.0.0.1", hosts_file,
                {"--address=/dup.orlavin.test/192.0.2.5", "--address=/dup.orlavin.test/192.0.2.5",
                 "--address=/dup.orlavin.test/2001:db8::5"});
            ASSERT_TRUE(server.ok()) << server.error();
            // The lookups run to their end on this thread before record.take() reads the receiver,
            // so the channel has to hold the events of the whole run until then.
            auto [sender, receiver] = orlavin::platform::make_channel<run::RunEvent>(0);
            run::StopFlag stop{stop_first};
            result = run_dns_lookups(config, distinct_hosts(config.targets), sender, stop);
            record.take(receiver);
        });
        EXPECT_TRUE(status.ok()) << status.error();
        return result;
    }

    orlavin::test::TempDir dir_;
    std::string resolv_conf_;
};

} // namespace

// Five targets make four hosts, numbered by first appearance: several.orlavin.test is 0,
// single.orlavin.test 1, missing.orlavin.test 2 and the literal 3. The second port of
// several.orlavin.test adds no host and no section, but it does add TCP traces to the totals at
// the end.
TEST_F(DnsLookupsTest, TraceRunSectionsAnswersAndTargets) {
    run::RunConfig config;
    config.operation = run::Operation::Trace;
    config.include_nslookup = true;
    config.trace_all_ips = true;
    config.targets = {{"several.orlavin.test", 80},
                      {"single.orlavin.test", 80},
                      {"several.orlavin.test", 443},
                      {"missing.orlavin.test", 80},
                      {"198.51.100.7", 80}};
    RunRecord record;
    const auto result = lookups(config, record);

    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(record.keys(),
              (std::vector<run::JobKey>{{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}}));
    EXPECT_FALSE(record.job_texts_differ);

    const auto& several = record.transcripts[{0, 0, 0, 0}];
    EXPECT_EQ(several.rfind(section_banner("several.orlavin.test \u2014 DNS Lookup") +
                                "> nslookup several.orlavin.test\n"
                                "Server:\t\t127.0.0.1\n"
                                "Address:\t127.0.0.1#53\n\n",
                            0),
              0u)
        << several;
    // Each answer is looked for on its own, which leaves the order of the server's list open. The
    // stored list is sorted before its comparison for the same reason.
    for (const char* line :
         {"Address: 192.0.2.10\n", "Address: 192.0.2.11\n", "Address: 2001:db8::10\n"}) {
        EXPECT_NE(several.find(line), std::string::npos) << line << several;
    }
    EXPECT_TRUE(several.ends_with("\n\n\n")) << several; // nslookup's blank line, then the end

    const auto& missing = record.transcripts[{2, 0, 0, 0}];
    EXPECT_TRUE(missing.ends_with("** server can't find missing.orlavin.test: NXDOMAIN\n\n"
                                  "\n[Command exited with code 1]\n"
                                  "\n"
                                  "[missing.orlavin.test: no IPv4 answer addresses found; "
                                  "traces skipped.]\n"))
        << missing;

    // The literal is looked up (a reverse lookup) but never stored: it is traced as it is.
    // Its answer names the queried address, which is seen for it again.
    const auto& literal = record.transcripts[{3, 0, 0, 0}];
    EXPECT_NE(literal.find("7.100.51.198.in-addr.arpa\tname = single.orlavin.test."),
              std::string::npos)
        << literal;

    // IPv4 answers only, the server's own address never.
    EXPECT_EQ(as_set(record.hosts_seen),
              (std::set<std::uint32_t>{v4("192.0.2.10"), v4("192.0.2.11"), v4("198.51.100.7")}));
    EXPECT_EQ(record.hosts_seen.size(), 4u); // 198.51.100.7 once per host

    // The literal gets no entry, so four hosts give three. missing.orlavin.test does get one, with
    // an empty list: at() would throw if its key were absent.
    ASSERT_EQ(result.trace_targets.size(), 3u);
    auto stored = result.trace_targets.at("several.orlavin.test");
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"192.0.2.10", "192.0.2.11"}));
    EXPECT_EQ(result.trace_targets.at("single.orlavin.test"),
              (std::vector<std::string>{"198.51.100.7"}));
    EXPECT_TRUE(result.trace_targets.at("missing.orlavin.test").empty());

    EXPECT_EQ(record.command_failed, 2u); // the NXDOMAIN exit code and the skip note
    using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    // The total counts hosts, not targets, and the failed lookup of missing.orlavin.test moves the
    // progress on like the others.
    EXPECT_EQ(record.progress_of(run::lane_info), (Pairs{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));

    // ICMP traces are counted per host and address, TCP traces per target and address.
    // several.orlavin.test with its two addresses gives 2 for ICMP, but 2 + 2 = 4 for TCP over
    // ports 80 and 443.
    const auto totals =
        trace_totals(config.targets, distinct_hosts(config.targets), result.trace_targets);
    EXPECT_EQ(totals.icmp, 4u); // 2 + 1 + 0 + the literal
    EXPECT_EQ(totals.tcp, 6u);  // 2 per several.orlavin.test port, 1, 0, 1
}

// Each case gets a fresh RunRecord, its own isolated run and its own dnsmasq, so nothing carries
// over to the next.
TEST_F(DnsLookupsTest, RunKindsAndFlags) {
    using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    struct Case {
        const char* name;
        run::Operation operation;
        bool include_nslookup;
        bool trace_all_ips;
        bool stop_first;
        std::vector<Target> targets;
        std::size_t lane0_sections; // "— DNS Lookup" banners on lane 0 as plain Output
        std::size_t transcripts;
        Pairs progress;
        std::set<std::uint32_t> seen;
        TraceTargets stored; // address lists compared sorted
        bool stopped;
    };
    const std::uint32_t a10 = v4("192.0.2.10");
    const std::uint32_t a11 = v4("192.0.2.11");
    // The three booleans after the operation are include_nslookup, trace_all_ips and stop_first.
    // With sections on, a literal is looked up too and counts in the progress: {1, 2}, {2, 2} in
    // the first case. With the resolver alone it has nothing to resolve, so the same two targets
    // give {1, 1}. Addresses are stored in the trace cases that set trace_all_ips and are not
    // stopped; the ping cases store none.
    const Case cases[] = {
        {"ping run: sections on lane 0, nothing stored",
         run::Operation::Ping,
         true,
         true,
         false,
         {{"several.orlavin.test", 80}, {"198.51.100.7", 80}},
         2,
         0,
         {{1, 2}, {2, 2}},
         {a10, a11, v4("198.51.100.7")}, // the literal answers its reverse lookup
         {},
         false},
        {"trace run without nslookup: the resolver, literals not counted",
         run::Operation::Trace,
         false,
         true,
         false,
         {{"several.orlavin.test", 80}, {"198.51.100.7", 80}},
         0,
         0,
         {{1, 1}},
         {a10, a11},
         {{"several.orlavin.test", {"192.0.2.10", "192.0.2.11"}}},
         false},
        {"trace run, both off: nothing at all",
         run::Operation::Trace,
         false,
         false,
         false,
         {{"several.orlavin.test", 80}},
         0,
         0,
         {},
         {},
         {},
         false},
        {"trace run, sections without addresses to trace",
         run::Operation::Trace,
         true,
         false,
         false,
         {{"several.orlavin.test", 80}, {"several.orlavin.test", 443}},
         0,
         1,
         {{1, 1}},
         {a10, a11},
         {},
         false},
        {"ping run ignores trace_all_ips",
         run::Operation::Ping,
         false,
         true,
         false,
         {{"several.orlavin.test", 80}},
         0,
         0,
         {},
         {},
         {},
         false},
        {"an answer listed twice is seen and stored once",
         run::Operation::Trace,
         true,
         true,
         false,
         {{"dup.orlavin.test", 80}},
         0,
         1,
         {{1, 1}},
         {v4("192.0.2.5")},
         {{"dup.orlavin.test", {"192.0.2.5"}}},
         false},
        {"stop before the first host",
         run::Operation::Trace,
         true,
         true,
         true,
         {{"several.orlavin.test", 80}},
         0,
         0,
         {},
         {},
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run::RunConfig config;
        config.operation = c.operation;
        config.include_nslookup = c.include_nslookup;
        config.trace_all_ips = c.trace_all_ips;
        config.targets = c.targets;
        RunRecord record;
        auto result = lookups(config, record, c.stop_first);

        std::size_t sections = 0;
        for (std::size_t at = 0;
             (at = record.lanes[0].find("DNS Lookup-", at)) != std::string::npos; ++at) {
            ++sections;
        }
        EXPECT_EQ(sections, c.lane0_sections + c.transcripts);
        EXPECT_EQ(record.transcripts.size(), c.transcripts);
        EXPECT_EQ(record.progress_of(run::lane_info), c.progress);
        EXPECT_EQ(as_set(record.hosts_seen), c.seen);
        EXPECT_EQ(record.hosts_seen.size(), c.seen.size());
        // Sorted in place, since the two addresses of several.orlavin.test may come in either
        // order while the expected lists are ascending.
        for (auto& [host, addresses] : result.trace_targets) {
            std::sort(addresses.begin(), addresses.end());
        }
        EXPECT_EQ(result.trace_targets, c.stored);
        EXPECT_EQ(result.stopped, c.stopped);
        EXPECT_EQ(record.command_failed, 0u);
    }
}

// Debian's nslookup exits with 1 when one of its queries fails; answers printed before that
// still make a lookup that worked. A lookup without any answer stays a failed command.
TEST_F(DnsLookupsTest, AnswersBeforeARefusedQueryAreNoFailure) {
    // The second target is a reverse lookup of an address that no line of hosts_file names, so it
    // gets no answer at all, while the first gets one before its refusal.
    run::RunConfig config;
    config.operation = run::Operation::Trace;
    config.include_nslookup = true;
    config.trace_all_ips = true;
    config.targets = {{"onlyv4.orlavin.example", 80}, {"192.0.2.99", 80}};
    RunRecord record;
    const auto result = lookups(config, record);

    const auto& answered = record.transcripts[{0, 0, 0, 0}];
    EXPECT_NE(answered.find("Address: 192.0.2.30\n** server can't find onlyv4.orlavin.example: "
                            "REFUSED\n"),
              std::string::npos)
        << answered;
    EXPECT_EQ(answered.find("[Command exited"), std::string::npos) << answered;
    EXPECT_EQ(result.trace_targets.at("onlyv4.orlavin.example"),
              (std::vector<std::string>{"192.0.2.30"}));

    // No name for this address: nothing printed that answers, so the exit code counts.
    const auto& unanswered = record.transcripts[{1, 0, 0, 0}];
    // The text ends with the exit code note: a literal gets no note on skipped traces, since it
    // needs no stored address to be traced.
    EXPECT_TRUE(unanswered.ends_with("** server can't find 99.2.0.192.in-addr.arpa: REFUSED\n\n"
                                     "\n[Command exited with code 1]\n\n"))
        << unanswered;

    EXPECT_EQ(record.hosts_seen, (std::vector<std::uint32_t>{v4("192.0.2.30")}));
    EXPECT_EQ(record.command_failed, 1u);
}
