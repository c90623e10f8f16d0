/*
 * Checks parse_report_import by feeding it report text and comparing either the import or the
 * error text with a fixed string. A returned import goes through describe, which flattens it to
 * one line, so one string covers destinations, ports and options together. Small tables cover the
 * recognised lines and the errors, and saved fixtures are read with both kinds of line ending. One
 * test builds 40,000 lines to check order and duplicates. The 8 MiB inputs have no exact
 * expectation and go through expect_result_or_known_error instead.
 */
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics/report_import.hpp"
#include "support/test_support.hpp"

namespace {

using orlavin::diagnostics::parse_report_import;
using orlavin::diagnostics::ReportImport;

// Compared as std::string content wherever it is used, never as a pointer. The error table, the
// fixture table and expect_result_or_known_error share it.
constexpr const char* no_destinations = "No destinations were found in this report.";

// The parts of one import in one line: destinations | ports | the options set.
std::string describe(const ReportImport& r) {
    // The second bar closes the ports, and each option below brings its own leading space. An
    // import with no option set therefore ends in the bar, as in "alpha | 443 |".
    std::string out = r.destinations + " | " + r.tcp_ports + " |";
    out += r.enable_tracert ? " tracert" : "";
    out += r.enable_tracetcp ? " tracetcp" : "";
    out += r.include_nslookup ? " nslookup" : "";
    out += r.trace_all_ips ? " all_ips" : "";
    return out;
}

const std::string alpha_banner = "\n----------------------------------------------------------\n"
                                 "------------alpha \u2014 IPv4 192.0.2.7-------------\n";
const std::string alpha_dns_banner =
    "\n-------------------------------------------------------\n"
    "------------------alpha \u2014 DNS Lookup------------------\n";

// Port 443 appears wherever no TCP trace is in the text; a tracetcp line without a port counts as
// port 80. Different ports are listed once, in order of first sight: a:443, b:443, a:443, a:22
// gives "443,22".
TEST(ReportImport, RecognisedLines) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {">TRACERT.EXE -w 1000 -d 192.0.2.7\n", "192.0.2.7 | 443 | tracert"},
        {"> tracert -w 1000 -d 192.0.2.7", "192.0.2.7 | 443 | tracert"},
        {">tracetcp.exe 192.0.2.7:8080 -t 1000 -n\n", "192.0.2.7:8080 | 8080 | tracetcp"},
        {"> TraceTcp 192.0.2.7", "192.0.2.7:80 | 80 | tracetcp"},
        {">tracetcp.exe [2001:DB8::1]:443 -t 1000 -n", "[2001:db8::1]:443 | 443 | tracetcp"},
        {"> nslookup Alpha.Example\n", "alpha.example | 443 | nslookup"},
        {"Ping destination : alpha\nPing destination : beta\nInclude DNS Lookup : no\n",
         "alpha, beta | 443 |"},
        {"Ping destination : alpha\nInclude DNS Lookup : yes\n", "alpha | 443 | nslookup"},
        {"Include DNS Lookup : YES\ninclude dns lookup : yes\nPing destination : alpha",
         "alpha | 443 |"},
        {"Ping destination : alpha\n> nslookup alpha\n", "alpha | 443 | nslookup"},
        {"Ping destination : 2001:DB8::1\nPing destination : https://Beta:8443/x",
         "2001:db8::1, beta | 443 |"},
        {"Ping destination : alpha, beta\n", "alpha | 443 |"},
        // Only a name's first entry is kept, so only that one is read: blank entries before it
        // are skipped as the destination parser skips them, the rest is never looked at.
        {"Ping destination : , \u3000 ,alpha, beta\n", "alpha | 443 |"},
        {"Ping destination : alpha,bad_name,\xEF\xBF\xBD\n", "alpha | 443 |"},
        {"--alpha, bad_name \u2014 IPv4 192.0.2.7--\n> tracert 192.0.2.7",
         "alpha | 443 | tracert all_ips"},
        // Unicode white space at a line's end is trimmed, other characters there are kept.
        {"Ping destination : alpha\u2003\u3000\u00a0\nPing destination : b\u00e9ta\u2003",
         "alpha, xn--bta-bma | 443 |"},
        {"  Ping destination : alpha \r\n\t>tracert -d 192.0.2.7\r\n\u3000> nslookup beta",
         "alpha, 192.0.2.7, beta | 443 | tracert nslookup"},
        // An address traced for its name takes the name back; alpha alone is left out
        // because alpha is also listed with its port.
        {alpha_banner + "> tracert -w 1000 -d 192.0.2.7\n\n" +
             ">tracetcp.exe 192.0.2.7:443 -t 1000 -n\n",
         "alpha:443 | 443 | tracert tracetcp all_ips"},
        {alpha_banner + "\n-------------------------------------------------------\n\n" +
             "> tracert -w 1000 -d 192.0.2.7\n",
         "alpha | 443 | tracert all_ips"},
        {alpha_banner + alpha_dns_banner + "> tracert -w 1000 -d 192.0.2.7\n",
         "192.0.2.7 | 443 | tracert all_ips"},
        {"----alpha \u2192 192.0.2.7----\n> tracert 192.0.2.7", "alpha | 443 | tracert all_ips"},
        // Banners that change nothing: an address as the name, the name equal to the address,
        // an address that is too long or no strict IPv4 address.
        {"--192.0.2.8 \u2014 IPv4 192.0.2.7--\n--192.0.2.7 \u2014 IPv4 192.0.2.7--\n"
         "--alpha \u2014 IPv4 0192.000.002.007--\n--alpha \u2014 IPv4 01.2.3.4--\n"
         "--2001:db8::1 \u2192 192.0.2.7--\n--alpha \u2014 IPv4 192.0.2.7 --\n"
         "> tracert 192.0.2.7",
         "192.0.2.7 | 443 | tracert"},
        {alpha_banner + "--beta \u2014 IPv4 192.0.2.700--\n> tracert 192.0.2.7",
         "alpha | 443 | tracert all_ips"},
        {alpha_banner + "--\n> tracert 192.0.2.7", "alpha | 443 | tracert all_ips"},
        {alpha_banner + "-- x\n> tracert 192.0.2.7", "192.0.2.7 | 443 | tracert all_ips"},
        {"> tracetcp a:443\n> tracetcp b:443\n> tracetcp a:443\n> tracetcp a:22\n> tracert a",
         "a:443, b:443, a:22 | 443,22 | tracert tracetcp"},
        {"> tracetcp 2001:db8::1\n> tracert 2001:db8::1",
         "[2001:db8::1]:80 | 80 | tracert tracetcp"},
        {"> ping alpha\n>\n>   \n> TRACERTX alpha\nPing destination alpha\n> nslookup beta",
         "beta | 443 | nslookup"},
    };
    for (const Case& c : cases) {
        const auto result = parse_report_import(c.text);
        // Ends the whole test on an error, because the next line reads the import. The message,
        // with its call to error(), is only evaluated when the assertion fails.
        ASSERT_TRUE(result.ok()) << c.text << ": " << result.error();
        EXPECT_EQ(describe(*result), c.expected) << c.text;
    }
}

// The text must match exactly, including the quoted target. A report in which no line names a
// destination gets one sentence, while a command or ping line with nothing usable after it gets
// "Enter at least one destination." One bad name fails the whole import, even after a good one.
TEST(ReportImport, Errors) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"", no_destinations},
        {"\n\n\r\n", no_destinations},
        {"Local Network\n-------------\nLocal IP : 192.0.2.10\n", no_destinations},
        {"Include DNS Lookup : yes\n", no_destinations},
        {alpha_banner, no_destinations},
        {"> tracert\n", "Enter at least one destination."},
        {"> nslookup.exe", "Enter at least one destination."},
        {"> TRACETCP", "Enter at least one destination."},
        {"Ping destination : alpha\nPing destination : bad_name\n", "Invalid hostname: bad_name"},
        {"Ping destination : , ,\n", "Enter at least one destination."},
        {"Ping destination : bad_name, alpha\n", "Invalid hostname: bad_name"},
        {"--bad_name \u2014 IPv4 192.0.2.7--\n", "Invalid hostname: bad_name"},
        {"> tracetcp alpha:0 -n", "Invalid credentials or port in target: alpha:0"},
        {"> nslookup -type=A alpha", "Invalid hostname: -type=A"},
    };
    for (const Case& c : cases) {
        const auto result = parse_report_import(c.text);
        // describe(*result) runs only when this assertion fails, which is when an import exists to
        // be described.
        ASSERT_FALSE(result.ok()) << c.text << " gave " << describe(*result);
        EXPECT_EQ(result.error(), c.error) << c.text;
    }
}

// Reports the program saved from real runs (see tests/app/report_round_trip_test.cpp),
// with line feeds and with carriage returns before them.
TEST(ReportImport, SavedReportsGiveBackTheirForm) {
    struct Case {
        const char* file;
        std::string expected; // or the error text
    };
    const Case cases[] = {
        // Traced addresses give their name back; ::1 had only skipped TCP traces.
        {"trace_all_ips.txt",
         "loop.orlavin.test:9, loop.orlavin.test:10, ::1 | 9,10 | tracert tracetcp nslookup "
         "all_ips"},
        {"ping.txt", "loop.orlavin.test, 127.0.0.2, ::1 | 443 | nslookup"},
        {"nat.txt", no_destinations}, // a NAT test names no destination
    };
    for (const Case& c : cases) {
        const std::string report =
            orlavin::test::read_file(orlavin::test::fixture("reports") / c.file);
        // An empty text would give the no-destinations error, which is what nat.txt expects, so
        // that case would pass without having read a report.
        ASSERT_FALSE(report.empty()) << c.file;
        std::string crlf;
        for (char ch : report) {
            // Puts a carriage return before each line feed and copies other characters unchanged:
            // "a\nb" becomes "a\r\nb".
            crlf += ch == '\n' ? "\r\n" : std::string(1, ch);
        }
        // Both forms must give the same answer, so the carriage returns may not end up in a name
        // or hide a line.
        for (const std::string& text : {report, crlf}) {
            const auto result = parse_report_import(text);
            // Import and error share one expected string, so a case that fails where it should
            // succeed shows its error text in the comparison.
            EXPECT_EQ(result.ok() ? describe(*result) : result.error(), c.expected) << c.file;
        }
    }
}

// Whatever the text, the answer is an import or one of the known sentences.
void expect_result_or_known_error(const std::string& text) {
    const auto result = parse_report_import(text);
    if (result.ok()) {
        // Success without a destination is not a valid answer; such a text has to come back as an
        // error.
        EXPECT_FALSE(result->destinations.empty());
        return;
    }
    const std::string& error = result.error();
    // These two sentences have to match whole, as they quote nothing from the input.
    for (const char* known : {no_destinations, "Enter at least one destination."}) {
        if (error == known) {
            return;
        }
    }
    // These errors go on with the text that was refused, so only their start can be compared.
    for (const char* prefix : {"Invalid target: ", "Invalid credentials or port in target: ",
                               "Missing host: ", "Invalid host: ", "Invalid hostname: "}) {
        if (error.starts_with(prefix)) {
            return;
        }
    }
    // Cut to 200 bytes because the inputs reach 8 MiB and an error may quote a very long name.
    ADD_FAILURE() << "unexpected error text: " << error.substr(0, 200);
}

// Thousands of names, each seen again far from its first sight and in another case: each is
// listed once, where it was first seen, and a name traced with its port is listed with it.
TEST(ReportImport, ManyNamesAreListedOnceInOrderOfFirstSight) {
    constexpr int count = 20000;
    std::string report;
    for (int i = 0; i < count; ++i) {
        // Capital H here and a small h in the lookups below: the two must count as the same name,
        // and the import lists the small form.
        report += "Ping destination : H" + std::to_string(i) + "\n";
    }
    // Runs backwards, so the distance between two sights differs for each name: h19999 returns on
    // the very next line, h0 only after all the others.
    for (int i = count - 1; i >= 0; --i) {
        report += "> nslookup h" + std::to_string(i) + "\n";
    }
    // h5 is traced twice with the same port and may be listed only once.
    report += ">tracetcp h5:8080\n>tracetcp H19999:8080\n>tracetcp h5:8080\n";
    std::string expected;
    // Leaves out the two names that were traced with a port: h19999 through the loop's bound, h5
    // through the test inside. The list runs h0 to h4, then h6 to h19998.
    for (int i = 0; i < count - 1; ++i) {
        if (i != 5) {
            expected += "h" + std::to_string(i) + ", ";
        }
    }
    // The entries with a port stand at the end because host and port together are first seen in
    // the last lines, even though the plain names came much earlier.
    expected += "h5:8080, h19999:8080 | 8080 | tracetcp nslookup";
    const auto result = parse_report_import(report);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(describe(*result), expected);
}

TEST(ReportImport, LargeHostileReportsGiveResultOrKnownError) {
    // 8,388,608 bytes for each input. Loops that append until this size is reached may overshoot
    // by part of their last piece.
    constexpr std::size_t size = 8 * 1024 * 1024;
    // A fixed seed, so repeated runs with the same standard library build the same text and a
    // failure can be reproduced.
    std::mt19937 rng(1231);
    // Fragments of real report lines, so that random joins often come close to a valid command or
    // banner. The last two are not valid UTF-8.
    const char* pieces[] = {"--",
                            "> tracert ",
                            ">tracetcp ",
                            "> nslookup ",
                            "Ping destination : ",
                            " \u2014 IPv4 ",
                            " \u2192 ",
                            "192.0.2.",
                            "alpha",
                            ":443",
                            " ",
                            "-",
                            "\r",
                            "\xed\xa0\x80",
                            "\xff"};
    // Both bounds are inclusive. With 15 pieces the range is 0 to 18: 0 to 14 pick a piece, 15 a
    // line feed, and 16 to 18 a random byte.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) + 3);
    // Drawn as int and cast later, because the standard does not allow char types for this
    // distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string random;
    while (random.size() < size) {
        const std::size_t p = pick(rng);
        if (p < std::size(pieces)) {
            random += pieces[p];
        } else if (p == std::size(pieces)) {
            random += '\n';
        } else {
            random += static_cast<char>(byte(rng));
        }
    }
    expect_result_or_known_error(random);

    // One line of dashes without a line feed, which starts like a banner but never reaches a name.
    expect_result_or_known_error(std::string(size, '-'));
    // The same dashes as many short lines of 55, so the cost of each line counts instead of the
    // length of one.
    std::string dash_lines;
    while (dash_lines.size() < size) {
        dash_lines += std::string(55, '-') + "\n";
    }
    expect_result_or_known_error(dash_lines);

    // A single destination of 8 MiB, first of letters, then of digits after an option, which may
    // look like the start of an address.
    expect_result_or_known_error("> tracert " + std::string(size, 'a'));
    expect_result_or_known_error("> tracert -d " + std::string(size, '9') + "\n");
    // Over four million one-letter words on one command line.
    std::string many_words = "> tracert";
    while (many_words.size() < size) {
        many_words += " w";
    }
    expect_result_or_known_error(many_words);
    // About 84 lines, each with a name of 100,000 letters.
    std::string long_lines;
    while (long_lines.size() < size) {
        long_lines += "> tracert " + std::string(100000, 'b') + "\n";
    }
    expect_result_or_known_error(long_lines);
}

} // namespace
