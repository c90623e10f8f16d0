/*
 * Pins down the text and counting helpers that a trace run builds on: reading IPv4 answers out of
 * nslookup output, choosing the addresses each host is traced at, counting trace items, and
 * formatting banners and titles. Inputs are literals and fixture files, so nothing here needs a
 * network. The address and total checks share one rule: a host stored with an empty list is traced
 * nowhere, while a host not stored at all is traced by its own text.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/dns.hpp"
#include "diagnostics/traces.hpp"
#include "support/test_support.hpp"

using namespace orlavin::diagnostics;
using orlavin::targets::Target;

namespace {

// Order and repeats carry over unchanged, so the cases below can compare whole lists of literals.
std::vector<std::string> texts(const std::vector<orlavin::platform::IpAddress>& addresses) {
    std::vector<std::string> out;
    for (const auto& a : addresses) {
        out.push_back(a.to_string());
    }
    return out;
}

} // namespace

TEST(ExtractAnswerAddresses, OnlyIpv4AnswersCount) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    using orlavin::test::fixture;
    using orlavin::test::read_file;
    const Case cases[] = {
        {"debian, several answers",
         read_file(fixture("nslookup/debian_several_answers.txt")),
         {"192.0.2.11", "192.0.2.10", "198.51.100.7"}},
        {"debian, nxdomain", read_file(fixture("nslookup/debian_nxdomain.txt")), {}},
        {"windows, crlf continuation lines",
         read_file(fixture("nslookup/windows_addresses.txt")),
         {"192.0.2.10", "192.0.2.11"}},
        {"repeats are kept for the caller",
         "Name: n\nAddress: 192.0.2.1\nAddress: 192.0.2.1\n",
         {"192.0.2.1", "192.0.2.1"}},
        {"every token of an answer text",
         "Name: n\nAddresses: 192.0.2.1 x 192.0.2.2\n",
         {"192.0.2.1", "192.0.2.2"}},
        {"no port suffix, no leading zeros, no runner notes",
         "Name: n\nAddress: 192.0.2.1#53\nAddress: 192.0.2.01\n\n[Timed out]\n",
         {}},
        {"no final line break", "Name: n\r\nAddress: 198.51.100.1", {"198.51.100.1"}},
        {"debian reverse lookup: the queried address answers",
         read_file(fixture("nslookup/debian_reverse.txt")),
         {"198.51.100.7"}},
        {"debian reverse lookup without a name",
         read_file(fixture("nslookup/debian_reverse_refused.txt")),
         {}},
        {"debian answer before a refused query",
         read_file(fixture("nslookup/debian_answer_then_refused.txt")),
         {"192.0.2.30"}},
        {"reverse names: absolute, crlf, several names, and what is no address",
         "7.100.51.198.in-addr.arpa.\tname = a.\r\n"
         "1.2.0.192.in-addr.arpa name = b.\n1.2.0.192.in-addr.arpa\tname = c.\n"
         "100.51.198.in-addr.arpa\tname = zone.\n"
         "9.7.100.51.198.in-addr.arpa\tname = five.\n"
         "07.100.51.198.in-addr.arpa\tname = zero.\n"
         "7.100.51.198.in-addr.arpa\tcanonical name = other.\n"
         " 7.100.51.198.in-addr.arpa\tname = indented.\n"
         "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa\tname = v6.\n",
         {"198.51.100.7", "192.0.2.1", "192.0.2.1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(texts(extract_answer_addresses(c.text)), c.expected) << c.name;
    }
}

TEST(TraceTargets, AddressesAndTotals) {
    const std::vector<Target> targets = {
        {"a.test", 80}, {"b.test", 80}, {"a.test", 443}, {"2001:db8::1", 22}, {"c.test", 80}};
    const TraceTargets stored = {{"a.test", {"192.0.2.1", "192.0.2.2"}}, {"c.test", {}}};

    const auto hosts = distinct_hosts(targets);
    // Hosts keep the order of their first appearance; the second a.test target adds a port, not a
    // host.
    EXPECT_EQ(hosts, (std::vector<std::string>{"a.test", "b.test", "2001:db8::1", "c.test"}));

    EXPECT_EQ(trace_addresses(stored, "a.test"),
              (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
    EXPECT_EQ(trace_addresses(stored, "b.test"), (std::vector<std::string>{"b.test"}));
    EXPECT_TRUE(trace_addresses(stored, "c.test").empty());

    // a.test: 2 addresses x 2 ports; b.test and the literal by their own text; c.test never.
    const auto totals = trace_totals(targets, hosts, stored);
    // ICMP counts addresses: 2 for a.test, 1 each for b.test and the literal, 0 for c.test, so 4.
    // TCP counts address and port pairs: 2 x 2 + 1 + 1 + 0 = 6.
    EXPECT_EQ(totals.icmp, 4u);
    EXPECT_EQ(totals.tcp, 6u);

    // With nothing stored every host stands for itself, c.test included: 4 ICMP items, and 2 ports
    // of a.test plus 3 single ports make 5 TCP items.
    const auto unstored = trace_totals(targets, hosts, {});
    EXPECT_EQ(unstored.icmp, 4u);
    EXPECT_EQ(unstored.tcp, 5u);
}

TEST(SectionBanner, WidthFollowsTheTitle) {
    const std::string dash55(55, '-');
    struct Case {
        std::string title;
        std::string expected;
    };
    const std::string t45(45, 'x');
    const std::string t46(46, 'x');
    // The title line is filled to 55 characters with the odd dash on the right: "ab" leaves 53,
    // split into 26 and 27. Five dashes per side are the minimum, so 45 characters still fit and
    // 46 widen both lines to 56.
    const Case cases[] = {
        {"127.0.0.1",
         "\n" + dash55 + "\n" + std::string(23, '-') + "127.0.0.1" + std::string(23, '-') + "\n"},
        {"ab", "\n" + dash55 + "\n" + std::string(26, '-') + "ab" + std::string(27, '-') + "\n"},
        {"", "\n" + dash55 + "\n" + std::string(27, '-') + std::string(28, '-') + "\n"},
        {t45, "\n" + dash55 + "\n-----" + t45 + "-----\n"},
        {t46, "\n" + std::string(56, '-') + "\n-----" + t46 + "-----\n"},
        // The em dash is one character of the 29, not three.
        {"example.test \u2014 IPv4 192.0.2.1", "\n" + dash55 + "\n" + std::string(13, '-') +
                                                   "example.test \u2014 IPv4 192.0.2.1" +
                                                   std::string(13, '-') + "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(section_banner(c.title), c.expected) << c.title;
    }
}

TEST(TraceItemTitle, HostOrHostWithAddress) {
    // The address is added only when it differs from the host text.
    EXPECT_EQ(trace_item_title("192.0.2.1", "192.0.2.1"), "192.0.2.1");
    EXPECT_EQ(trace_item_title("a.test", "a.test"), "a.test");
    EXPECT_EQ(trace_item_title("a.test", "192.0.2.1"), "a.test \u2014 IPv4 192.0.2.1");
}
