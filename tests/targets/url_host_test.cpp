/*
 * Tests the host and authority parts of URL reading on their own, each with a table of inputs. The
 * number form test covers IPv4 addresses with one to four parts in decimal, octal or hex. The host
 * test covers percent decoding, the mapping of names to ASCII and hosts that turn out to be
 * addresses. The authority test covers the split into credentials, host and port, where the host
 * of a name is still undecoded.
 */
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "targets/url_host.hpp"

namespace {

namespace url = orlavin::targets::url;

} // namespace

namespace orlavin::targets::url {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of Host.
// Failed comparisons then show the host text instead of raw bytes.
void PrintTo(const Host& host, std::ostream* out) {
    *out << (host.too_long ? "(too long)" : host.text);
}
} // namespace orlavin::targets::url

namespace {

TEST(UrlIpv4NumberForm, Values) {
    struct Case {
        const char* text;
        // Empty when the text is no IPv4 address; zero is a valid value, as for "0x".
        std::optional<std::uint32_t> value;
    };
    const Case cases[] = {
        {"192.0.2.1", 0xc0000201},
        {"127.1", 0x7f000001},
        {"127.0.1", 0x7f000001},
        {"0x7f.0.0.1", 0x7f000001},
        {"0X7F.1", 0x7f000001},
        {"0300.0250.0.1", 0xc0a80001},
        {"3221225985", 0xc0000201},
        {"4294967295", 0xffffffff},
        {"1.2.3.4.", 0x01020304},
        {"1.65535", 0x0100ffff},
        {"0x", 0},
        {"0x.0.00.0", 0},
        {"4294967296", std::nullopt},
        {"1.16777216", std::nullopt},
        {"1.2.256", 0x01020100},
        {"1.2.65536", std::nullopt},
        {"256.1", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3.4..", std::nullopt},
        {"1..2", std::nullopt},
        {"09", std::nullopt},
        {"0x1g", std::nullopt},
        {"0xffffffffffffffffffffffff", std::nullopt},
        {"1.2.3.99999999999999999999999", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(url::parse_ipv4_number_form(c.text), c.value) << c.text;
    }
}

TEST(UrlHost, DomainsAndAddresses) {
    using Host = url::Host;
    struct Case {
        std::string text;
        std::optional<Host> host;
    };
    std::string many_labels;          // far beyond 253 bytes in short non-ASCII labels
    std::string shrinking(5000, 'a'); // soft hyphens map to nothing
    for (int i = 0; i < 20000; ++i) {
        many_labels += "\u00fca.";
        shrinking += "\u00ad";
    }
    shrinking = "\u00fc" + shrinking.substr(4990);
    // Fullwidth digits beyond the size that ICU encodes directly, mapped to an ASCII number.
    std::string wide_zeros;
    std::string wide_ones;
    for (int i = 0; i < 340; ++i) {
        wide_zeros += "\uff10";
        wide_ones += "\uff11";
    }
    // "%31%32%37.1" decodes to "127.1" and then becomes 127.0.0.1. "alpha.0x" fails because 0x
    // counts as a number and a host ending in one must be an address, while 0x1g is an ordinary
    // label. Being too long does not hide an error: many_labels alone gives too_long, but with "9"
    // behind it the host is refused.
    const Case cases[] = {
        {"EXAMPLE.com", Host{"example.com"}},
        {"b%C3%BCcher", Host{"xn--bcher-kva"}},
        {"XN--BCHER-KVA", Host{"xn--bcher-kva"}},
        {"fa%C3%9F.de", Host{"xn--fa-hia.de"}}, // nontransitional: ß stays
        {"%31%32%37.1", Host{"127.0.0.1"}},
        {"1.2.3.4.", Host{"1.2.3.4"}},
        {"a_b", Host{"a_b"}},   // no STD3 rules here; the host-name rules reject it later
        {"-a-", Host{"-a-"}},   // no hyphen checks either
        {"a..b", Host{"a..b"}}, // nor DNS length checks
        {"a%25b", std::nullopt},
        {"a%3cb", std::nullopt},
        {"%ff", std::nullopt},
        {"%C2%AD", std::nullopt},
        {"alpha.0x", std::nullopt},
        {"alpha.0x1g", Host{"alpha.0x1g"}},
        {"", std::nullopt},
        {std::string(2000, 'a') + "\u00fc", Host{"", true}}, // one label beyond ICU's limit
        {many_labels, Host{"", true}},
        {many_labels + "9", std::nullopt},       // ends in a number that is no IPv4 address
        {many_labels + "\u05d0a", std::nullopt}, // fails the bidi rule
        {shrinking, Host{"xn--aaaaaaaaaa-8db"}},
        {"\uff10\uff58" + wide_zeros + "\uff11", Host{"0.0.0.1"}},
        {"\uff10\uff38" + wide_zeros + "\uff11\u3002", Host{"0.0.0.1"}},
        {wide_ones, std::nullopt},              // a number far beyond 32 bits
        {"\uff41." + wide_zeros, std::nullopt}, // a name label before the number
    };
    for (const Case& c : cases) {
        // Some hosts are tens of thousands of bytes long, so the message shows the first 40.
        EXPECT_EQ(url::parse_host(c.text), c.host) << c.text.substr(0, 40);
    }
}

TEST(UrlAuthority, Parts) {
    struct Case {
        const char* text;
        bool ok;
        bool username;
        bool password;
        const char* host;
        std::optional<std::uint16_t> port;
    };
    // The last @ ends the credentials, so "a@b@h" has host h. A lone colon before it counts as a
    // password but not as a username. An empty host is accepted in "/x" but not beside a port or
    // credentials, as in ":80" and "h@". Tabs and newlines inside are dropped and trailing
    // controls trimmed, so "h\t:8\n0 \x01" is h with port 80. Port 0 passes here.
    const Case cases[] = {
        {"alpha", true, false, false, "alpha", std::nullopt},
        {"u:p@H%41:8/x", true, true, true, "H%41", 8},
        {":@h", true, false, true, "h", std::nullopt},
        {"@h", true, false, false, "h", std::nullopt},
        {"a@b@h", true, true, false, "h", std::nullopt},
        {"h:", true, false, false, "h", std::nullopt},
        {"h:0", true, false, false, "h", 0},
        {"h:00443", true, false, false, "h", 443},
        {"[::1]:80", true, false, false, "[::1]", 80},
        {"[0:0::FFFF:1.2.3.4]", true, false, false, "[::ffff:1.2.3.4]", std::nullopt},
        {"h\t:8\n0 \x01", true, false, false, "h", 80},
        {"/x", true, false, false, "", std::nullopt},
        {"h?x@y:z", true, false, false, "h", std::nullopt},
        {"h#x", true, false, false, "h", std::nullopt},
        {"h:65536", false, false, false, "", std::nullopt},
        {"h:1a", false, false, false, "", std::nullopt},
        {"[::1]x", false, false, false, "", std::nullopt},
        {"[::1", false, false, false, "", std::nullopt},
        {":80", false, false, false, "", std::nullopt},
        {"h@", false, false, false, "", std::nullopt},
        {"a b", false, false, false, "", std::nullopt},
        {"h\\x", false, false, false, "", std::nullopt},
        {"h|x", false, false, false, "", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto a = url::parse_authority(c.text);
        ASSERT_EQ(a.has_value(), c.ok) << c.text;
        // When the text is rightly refused there are no parts to compare.
        if (a) {
            EXPECT_EQ(a->has_username, c.username) << c.text;
            EXPECT_EQ(a->has_password, c.password) << c.text;
            EXPECT_EQ(a->host, c.host) << c.text;
            EXPECT_EQ(a->port, c.port) << c.text;
        }
    }
}

} // namespace
