/*
 * Checks parse_tcp_ports, parse_destinations and trim_white_space in several ways. Tables pair an
 * input with its exact targets or its exact error sentence. A comparison parses the same entry
 * bare and behind a scheme and wants one answer from both, over short texts, random joins of edge
 * pieces and entries at the length limits. Hostile texts of up to 200,000 bytes have no fixed
 * answer: they must give a target list or a known sentence that quotes the input.
 */
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "targets/targets.hpp"

namespace {

using orlavin::targets::parse_destinations;
using orlavin::targets::parse_tcp_ports;
using orlavin::targets::Target;
using orlavin::targets::trim_white_space;

// The order matters: a host without a port yields 443 first and then 80, which the expected lists
// and indexes below rely on.
const std::vector<std::uint16_t> default_ports = {443, 80};

// Writes targets as one string, such as "(alpha 443)(alpha 80)", so a failed comparison prints
// readable text and a wrong order or a duplicate shows as well as a wrong value.
std::string describe(const std::vector<Target>& targets) {
    std::string out;
    for (const Target& t : targets) {
        out += '(' + t.host + ' ' + std::to_string(t.port) + ')';
    }
    return out;
}

TEST(ParseTcpPorts, ValuesAndErrors) {
    // Both sentences are spelled out in full, so a changed word in the parser's message fails
    // here.
    const char* syntax = "Enter TCP ports from 1 to 65535, separated by commas.";
    const char* range = "TCP port is outside 1–65535.";
    struct Case {
        std::string text;
        std::vector<std::uint16_t> ports;
        // Null marks an input that must parse; otherwise ports stays empty and is not compared.
        const char* error;
    };
    // Up to five digits count as a number, so "99999" is a range error while the six digits of
    // "123456" are a syntax error. Leading zeros fit within those five: "00080" is 80. A repeated
    // port keeps its first place, "443, 80,443" giving 443 and then 80. White space, Unicode
    // included, may stand around a number but not inside it.
    const Case cases[] = {
        {"443", {443}, nullptr},
        {"80,443", {80, 443}, nullptr},
        {"443, 80,443", {443, 80}, nullptr},
        {" 22 ,\t8080\r\n", {22, 8080}, nullptr},
        {"\u00a08080\u3000", {8080}, nullptr},
        {"00080", {80}, nullptr},
        {"1,65535", {1, 65535}, nullptr},
        {"443,", {}, syntax},
        {",443", {}, syntax},
        {"443,,80", {}, syntax},
        {"", {}, syntax},
        {"  ", {}, syntax},
        {"+80", {}, syntax},
        {"-1", {}, syntax},
        {"8O", {}, syntax},
        {"123456", {}, syntax},
        {"8 0", {}, syntax},
        {"\u0668\u0660", {}, syntax}, // Arabic-Indic digits are not ASCII digits
        {"65536", {}, range},
        {"0", {}, range},
        {"00000", {}, range},
        {"99999", {}, range},
        {"80,0", {}, range},
        {"0,x", {}, range}, // the first bad item decides
    };
    for (const Case& c : cases) {
        const auto result = parse_tcp_ports(c.text);
        if (c.error != nullptr) {
            ASSERT_FALSE(result.ok()) << c.text;
            EXPECT_EQ(result.error(), c.error) << c.text;
        } else {
            // The streamed operands are evaluated only when the assertion fails, so error() is not
            // called on a good result.
            ASSERT_TRUE(result.ok()) << c.text << ": " << result.error();
            EXPECT_EQ(*result, c.ports) << c.text;
        }
    }
}

TEST(ParseDestinations, Targets) {
    const std::string label63(63, 'a');
    // 253 bytes in four valid labels (63 + 1 + 63 + 1 + 63 + 1 + 61), and one byte more.
    const std::string name253 =
        label63 + '.' + label63 + '.' + label63 + '.' + std::string(61, 'b');
    // 1,029 bytes of fullwidth text mapping to "0x", 340 zeros and "1"; at 909 bytes it goes
    // another way through the host parser.
    std::string wide_hex = "\uff10\uff58";
    // A fullwidth digit takes three bytes in UTF-8. The last case of the table keeps the two
    // prefix characters and 300 zeros, 906 bytes, and adds the final digit for 909.
    for (int i = 0; i < 340; ++i) {
        wide_hex += "\uff10";
    }
    wide_hex += "\uff11";
    struct Case {
        std::string text;
        std::vector<std::uint16_t> defaults;
        std::vector<Target> targets;
    };
    const Case cases[] = {
        {"alpha, ALPHA\n\n192.0.2.1",
         default_ports,
         {{"alpha", 443}, {"alpha", 80}, {"192.0.2.1", 443}, {"192.0.2.1", 80}}},
        {"192.0.2.1:53", default_ports, {{"192.0.2.1", 53}}},
        {"[2001:db8::1]:8443", default_ports, {{"2001:db8::1", 8443}}},
        {"2001:DB8::1", default_ports, {{"2001:db8::1", 443}, {"2001:db8::1", 80}}},
        {"::FFFF:192.0.2.1", {443}, {{"::ffff:192.0.2.1", 443}}},
        {"[::ffff:c000:201]:80", {443}, {{"::ffff:192.0.2.1", 80}}},
        {"[2001:0DB8:0:0::1]", {443}, {{"2001:db8::1", 443}}},
        {"https://ALPHA:8443/path/x?q=1#top", default_ports, {{"alpha", 8443}}},
        {"https://ALPHA/path?q=1", default_ports, {{"alpha", 443}, {"alpha", 80}}},
        {"http://[2001:DB8::1]/x", {443}, {{"2001:db8::1", 443}}},
        {"ftp://192.0.2.1:2121", {443}, {{"192.0.2.1", 2121}}},
        {"alpha:", {443}, {{"alpha", 443}}},
        {"alpha:00080", {443}, {{"alpha", 80}}},
        {"alpha:80/", {443}, {{"alpha", 80}}},
        {"@alpha", {443}, {{"alpha", 443}}},
        {"al\tpha", {443}, {{"alpha", 443}}}, // the URL parser drops tabs inside
        {"alpha:443, alpha", default_ports, {{"alpha", 443}, {"alpha", 80}}},
        {"alpha:80", {}, {{"alpha", 80}}},
        {"alpha., alpha", {443}, {{"alpha.", 443}, {"alpha", 443}}},
        {"alpha..", {443}, {{"alpha..", 443}}},
        {"127.1", {443}, {{"127.0.0.1", 443}}},
        {"127.1:8080", {443}, {{"127.0.0.1", 8080}}},
        {"0x7f.0.0.1", {443}, {{"127.0.0.1", 443}}},
        {"01.2.3.4", {443}, {{"1.2.3.4", 443}}},
        {"0300.0250.0.1", {443}, {{"192.168.0.1", 443}}},
        {"3221225985", {443}, {{"192.0.2.1", 443}}},
        {"%31%39%32.0.2.1", {443}, {{"192.0.2.1", 443}}},
        {"bücher", {443}, {{"xn--bcher-kva", 443}}},
        {"https://B%C3%BCcher.Example:8443", {443}, {{"xn--bcher-kva.example", 8443}}},
        {"\uff21\uff2c\uff30\uff28\uff21\u3002example", {443}, {{"alpha.example", 443}}},
        {"\u00a0\u2003alpha\u3000\u0085", {443}, {{"alpha", 443}}},
        {label63 + ".example", {443}, {{label63 + ".example", 443}}},
        {name253, {443}, {{name253, 443}}},
        {"a-b.c--d.e9", {443}, {{"a-b.c--d.e9", 443}}},
        {wide_hex, {443}, {{"0.0.0.1", 443}}},
        {wide_hex.substr(0, 2 * 3 + 300 * 3) + "\uff11", {443}, {{"0.0.0.1", 443}}},
    };
    for (const Case& c : cases) {
        const auto result = parse_destinations(c.text, c.defaults);
        // This has to be an ASSERT because the next line dereferences the result. It ends the test
        // at the first refused entry, while a wrong list is an EXPECT and lets the later cases
        // run.
        ASSERT_TRUE(result.ok()) << c.text << ": " << result.error();
        EXPECT_EQ(describe(*result), describe(c.targets)) << c.text;
    }
}

// The sentence tells which check refused the entry. "alpha:65536" does not parse as an authority
// and is an invalid target, while "alpha:0" parses and is refused for its port. "alpha.9" ends in
// a number, so it must be an IPv4 address and fails as a host; "under_score" passes as a URL host
// but breaks the host name rules. The first bad entry fails the whole text, even between good
// ones.
TEST(ParseDestinations, Errors) {
    // One byte more than label63, which the Targets test expects to be accepted.
    const std::string label64(64, 'a');
    // 63 + 1 + 63 + 1 + 63 + 1 + 62 = 254 bytes. No label is too long, so the total length alone
    // must cause the error.
    const std::string name254 = std::string(63, 'a') + '.' + std::string(63, 'a') + '.' +
                                std::string(63, 'a') + '.' + std::string(62, 'b');
    struct Case {
        std::string text;
        // The whole message. The entry is quoted as typed, neither folded nor decoded, but without
        // the white space around it.
        std::string error;
    };
    const Case cases[] = {
        {"user@alpha", "Invalid credentials or port in target: user@alpha"},
        {"  https://user:pw@alpha/x  ",
         "Invalid credentials or port in target: https://user:pw@alpha/x"},
        {"user:@alpha", "Invalid credentials or port in target: user:@alpha"},
        {":@alpha", "Invalid credentials or port in target: :@alpha"},
        {"a@b@alpha", "Invalid credentials or port in target: a@b@alpha"},
        {"alpha:0", "Invalid credentials or port in target: alpha:0"},
        {"[::1]:000", "Invalid credentials or port in target: [::1]:000"},
        {"alpha:99999", "Invalid target: alpha:99999"},
        {"alpha:65536", "Invalid target: alpha:65536"},
        {"alpha:8o", "Invalid target: alpha:8o"},
        {"alpha:80:81", "Invalid target: alpha:80:81"},
        {"al pha", "Invalid target: al pha"},
        {"alpha\\x", "Invalid target: alpha\\x"},
        {"a<b", "Invalid target: a<b"},
        {":80", "Invalid target: :80"},
        {"alpha@", "Invalid target: alpha@"},
        {"[::1", "Invalid target: [::1"},
        {"[::1]x:80", "Invalid target: [::1]x:80"},
        {"[zz::1]", "Invalid target: [zz::1]"},
        {"[[::1]]", "Invalid target: [[::1]]"},
        {"///", "Missing host: ///"},
        {"https:///path", "Missing host: https:///path"},
        {"?q", "Missing host: ?q"},
        {"user@/", "Invalid target: user@/"},
        {"alpha.9", "Invalid host: alpha.9"},
        {"a%zzb", "Invalid host: a%zzb"},
        {"a%00b", "Invalid host: a%00b"},
        {"a\x01"
         "b",
         "Invalid host: a\x01"
         "b"},
        {"%ff", "Invalid host: %ff"},
        {"a\xed\xa0\x80", "Invalid host: a\xed\xa0\x80"},
        {"alpha.123", "Invalid host: alpha.123"},
        {"1.2.3.4.5", "Invalid host: 1.2.3.4.5"},
        {"256.0.0.1", "Invalid host: 256.0.0.1"},
        {"0x100000000", "Invalid host: 0x100000000"},
        {"xn--a", "Invalid host: xn--a"},
        {"\u05d0a", "Invalid host: \u05d0a"},   // a right-to-left label ending in L
        {"a\u200db", "Invalid host: a\u200db"}, // a joiner out of context
        {"\uff41\uff0f\uff42", "Invalid host: \uff41\uff0f\uff42"}, // maps to "a/b"
        {"%C2%AD", "Invalid host: %C2%AD"},                         // maps to nothing
        {"under_score", "Invalid hostname: under_score"},
        {"-alpha", "Invalid hostname: -alpha"},
        {"alpha-", "Invalid hostname: alpha-"},
        {"a..b", "Invalid hostname: a..b"},
        {"...", "Invalid hostname: ..."},
        {"a*b", "Invalid hostname: a*b"},
        {label64, "Invalid hostname: " + label64},
        {name254, "Invalid hostname: " + name254},
        {"alpha, 192.0.2.1, bad_name, beta", "Invalid hostname: bad_name"},
        // A pasted file in the field: quoted up to a readable length, cut between characters.
        {std::string(511, 'a') + "\u00e9" + std::string(2000, 'b') + "_",
         "Invalid hostname: " + std::string(511, 'a') + "\u2026"},
        {std::string(600, 'x') + "_", "Invalid hostname: " + std::string(512, 'x') + "\u2026"},
        {"", "Enter at least one destination."},
        {" ,\t,\r\n , \u3000,", "Enter at least one destination."},
    };
    for (const Case& c : cases) {
        const auto result = parse_destinations(c.text, default_ports);
        // The result is dereferenced only if the parse wrongly succeeded, since the streamed text
        // is evaluated on failure alone.
        ASSERT_FALSE(result.ok()) << c.text << " gave " << describe(*result);
        EXPECT_EQ(result.error(), c.error) << c.text;
    }
    // Without default ports, entries that name no port yield no target, and the answer is the same
    // as for blank text.
    EXPECT_EQ(parse_destinations("alpha, beta", {}).error(), "Enter at least one destination.");
}

// 20,000 names with two ports make 40,000 targets. Of the three entries at the end, host7 repeats
// both of its targets and HOST19999:443 repeats one after folding, so only host5:8080 is new:
// 40,001 in all, with the new one last.
TEST(ParseDestinations, ManyDistinctNamesKeepTheirOrder) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "host" + std::to_string(i) + ",";
    }
    text += "host7, HOST19999:443, host5:8080";
    const auto result = parse_destinations(text, default_ports);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->size(), 40001u);
    EXPECT_EQ(result->at(1), (Target{"host0", 80}));
    // Host i stands at 2i and 2i + 1, so index 39999 is the port 80 target of host19999.
    EXPECT_EQ(result->at(39999), (Target{"host19999", 80}));
    EXPECT_EQ(result->back(), (Target{"host5", 8080}));
}

// Plain entries (letters, digits, dots, hyphens, a port) take a short way; behind a scheme the
// same entry goes all the way through the URL parser, and both must agree on every entry.
TEST(ParseDestinations, PlainEntriesReadAsTheUrlParserReadsThem) {
    // Parses one entry both ways. An ASSERT in here returns from the lambda only, so the loops
    // that call it go on with the next entry.
    const auto expect_same = [](const std::string& entry) {
        if (std::count(entry.begin(), entry.end(), ':') > 1) {
            return; // may be an IPv6 address, which a URL holds only in brackets
        }
        const auto direct = parse_destinations(entry, default_ports);
        const auto by_url = parse_destinations("orlavin://" + entry, default_ports);
        ASSERT_EQ(direct.ok(), by_url.ok()) << entry;
        if (direct.ok()) {
            EXPECT_EQ(describe(*direct), describe(*by_url)) << entry;
        } else {
            std::string error = by_url.error();
            // The error from the URL form quotes the 10-character scheme as well, which the direct
            // one cannot have. The message must contain it: if find gave npos, erase would throw.
            error.erase(error.find("orlavin://"), 10);
            std::string direct_error = direct.error();
            // A long entry is quoted cut, each after its own length: compare what both quote.
            const std::string_view ellipsis = "\u2026";
            if (error.ends_with(ellipsis) && direct_error.ends_with(ellipsis)) {
                // With quotes of 512 bytes, 100,000 letters are quoted as 512 directly but as 502
                // behind the scheme. Both messages are cut to the shorter length, less the three
                // bytes of the ellipsis, and so end at the same letter.
                const std::size_t common = std::min(error.size(), direct_error.size());
                error.resize(common - ellipsis.size());
                direct_error.resize(common - ellipsis.size());
            }
            EXPECT_EQ(direct_error, error) << entry;
        }
    };
    // Every text of up to four of these characters.
    const std::string alphabet = "aXn09.-:";
    // The empty text is only the seed for the first round and is not compared itself.
    std::vector<std::string> texts = {""};
    for (int length = 1; length <= 4; ++length) {
        std::vector<std::string> longer;
        for (const std::string& text : texts) {
            for (char c : alphabet) {
                longer.push_back(text + c);
                if (text.size() + 1 == static_cast<std::size_t>(length)) {
                    expect_same(longer.back());
                }
            }
        }
        // The next round extends exactly the texts of this length, so the rounds make 8, 64, 512
        // and 4,096 texts.
        texts = std::move(longer);
    }
    // Longer ones from pieces that sit on the edges: ACE labels, number forms, port limits,
    // label and name lengths.
    const std::string pieces[] = {"xn--",
                                  "XN--",
                                  "Xn-",
                                  "0x",
                                  "0X1f",
                                  "255",
                                  "256",
                                  "4294967295",
                                  "010",
                                  ".",
                                  "-",
                                  "alpha",
                                  "BETA",
                                  ":",
                                  ":0",
                                  ":65535",
                                  ":65536",
                                  ":00080",
                                  std::string(63, 'q'),
                                  std::string(64, 'Q')};
    // The constant seed repeats the same entries on each run with the same library, so a failure
    // can be reproduced.
    std::mt19937 rng(20261231);
    // The upper bound is inclusive, hence the minus one.
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> count(1, 8);
    for (int round = 0; round < 20000; ++round) {
        std::string entry;
        // The count is drawn once, in the initializer, and the loop then appends that many pieces,
        // for example "0x", "." and "255" as "0x.255".
        for (int n = count(rng); n > 0; --n) {
            entry += pieces[piece(rng)];
        }
        expect_same(entry);
    }
    // 63 bytes with an upper-case end, so the name is at the label limit and needs folding too.
    const std::string label = std::string(62, 'a') + 'Z';
    // Three labels with their dots take 192 bytes, so 61 more make 253, the longest accepted name.
    // The next calls go one byte over and then add a trailing dot and a port to the 253 bytes.
    expect_same(label + '.' + label + '.' + label + '.' + std::string(61, 'B'));
    expect_same(label + '.' + label + '.' + label + '.' + std::string(62, 'B'));
    expect_same(label + '.' + label + '.' + label + '.' + std::string(61, 'B') + ".:8080");
    // Far past the quoting limit, so this reaches the branch that compares cut quotes.
    expect_same(std::string(100000, 'A'));
}

// Whatever the text, the answer is a target list or one of the known sentences.
void expect_result_or_known_error(const std::string& text) {
    const auto result = parse_destinations(text, default_ports);
    if (result.ok()) {
        EXPECT_FALSE(result->empty());
        return;
    }
    const std::string& error = result.error();
    // This sentence quotes no entry, so there is nothing more to check.
    if (error == "Enter at least one destination.") {
        return;
    }
    // The order of the prefixes does not matter: none begins another, as "Invalid host: " and
    // "Invalid hostname: " part at the colon.
    for (const char* prefix : {"Invalid target: ", "Invalid credentials or port in target: ",
                               "Missing host: ", "Invalid host: ", "Invalid hostname: "}) {
        const std::string_view p = prefix;
        if (std::string_view(error).starts_with(p)) {
            std::string entry = error.substr(p.size());
            // The ellipsis was added by the quoting and is not in the text, so it is removed
            // before the search. The length test spares a short entry that ends in an ellipsis of
            // its own.
            if (entry.ends_with("\u2026") && entry.size() > 512) {
                entry.resize(entry.size() - std::string_view("\u2026").size());
            }
            EXPECT_FALSE(entry.empty());
            EXPECT_EQ(trim_white_space(entry), entry);
            EXPECT_NE(text.find(entry), std::string::npos) << "the entry comes from the text";
            return;
        }
    }
    // Reached when no prefix matched. The message is shortened because the quoted text may be
    // huge.
    ADD_FAILURE() << "unexpected error text: " << error.substr(0, 200);
}

TEST(ParseDestinations, HostileTextGivesResultOrKnownError) {
    std::mt19937 rng(20261231);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 4; ++round) {
        std::string random(100000, '\0');
        for (char& c : random) {
            // Drawn as int because the standard distribution is not defined for char types; all
            // 256 byte values can occur, NUL and invalid UTF-8 among them.
            c = static_cast<char>(byte(rng));
        }
        expect_result_or_known_error(random);
    }
    std::string controls;
    for (int i = 0; i < 100000; ++i) {
        // Runs through the bytes 0 to 31 again and again, so tabs and line breaks are mixed with
        // NUL and other control characters.
        controls += static_cast<char>(i % 32);
    }
    expect_result_or_known_error(controls);
    std::string surrogates;
    for (int i = 0; i < 3000; ++i) {
        // Surrogates written as three bytes each, which is invalid UTF-8. The literal is split
        // before the a, which would otherwise extend the \x80 escape.
        surrogates += "\xed\xa0\x80"
                      "a\xed\xbf\xbf.";
    }
    expect_result_or_known_error(surrogates);
    expect_result_or_known_error("alpha, \xed\xa0\x80, beta");
    expect_result_or_known_error("https://\xed\xa0\x80@x");
    // Separators alone hold no entry; the next call puts one entry behind 10,000 empty ones.
    expect_result_or_known_error(std::string(10000, ','));
    expect_result_or_known_error(std::string(10000, ',') + "alpha");
    expect_result_or_known_error(std::string(100000, '.'));
    // Deep bracket nesting must not exhaust the stack or the time of the parser.
    expect_result_or_known_error(std::string(100000, '[') + std::string(100000, ']'));
    expect_result_or_known_error("xn--" + std::string(100000, 'a'));
    // The last label is a number, so the host is read as IPv4 with a first part far beyond 32
    // bits.
    expect_result_or_known_error(std::string(50000, '9') + ".1");
    std::string long_unicode;
    for (int i = 0; i < 20000; ++i) {
        // Two bytes each, so one non-ASCII label of 40,000 bytes goes to the host mapping.
        long_unicode += "\u00fc";
    }
    expect_result_or_known_error(long_unicode);
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceOnly) {
    // White space goes from both ends, but the space between x and y stays.
    EXPECT_EQ(trim_white_space(" \t\r\n\v\f\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f"
                               "\u205f\u3000x y\u3000 "),
              "x y");
    EXPECT_EQ(trim_white_space("\u200bx\x1f"), "\u200bx\x1f") << "not White_Space";
    // These are the first two bytes of U+2000 and its neighbours. A cut sequence is not white
    // space and must be left as it is.
    EXPECT_EQ(trim_white_space("\xe2\x80"), "\xe2\x80");
    EXPECT_EQ(trim_white_space(""), "");
}

} // namespace
