/*
 * Feeds nslookup output line by line to the classifier and checks which lines count as answers.
 * One NslookupState is passed along through all lines of a text, because whether an address is an
 * answer depends on the lines before it. The first test takes whole outputs from fixture files and
 * compares the answers alone; the second takes short sequences and compares the result for every
 * line.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/nslookup.hpp"
#include "support/test_support.hpp"

using namespace orlavin::diagnostics;

namespace {

// What the classifier gives for each line, in order; lines lose a final "\r" as the DNS
// section's caller drops it.
std::vector<std::optional<std::string>> classify_all(const std::string& text) {
    NslookupState state;
    std::vector<std::optional<std::string>> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            // The last line may lack its newline. start then ends up one past the size and the
            // loop stops. A text that does end in a newline adds no empty last line.
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        out.push_back(classify_nslookup_line(state, line));
        start = end + 1;
    }
    return out;
}

// The answers keep the blanks before the address: the classifier returns the text after the colon,
// or a whole continuation line, unchanged.
std::vector<std::string> answers_only(const std::string& text) {
    std::vector<std::string> answers;
    for (auto& a : classify_all(text)) {
        if (a) {
            answers.push_back(*a);
        }
    }
    return answers;
}

} // namespace

TEST(ClassifyNslookupLine, CannedOutputs) {
    struct Case {
        const char* fixture;
        std::vector<std::string> answers;
    };
    const Case cases[] = {
        // The server's "Address:\t127.0.33.53#53" stands before any Name line.
        {"nslookup/debian_several_answers.txt",
         {" 192.0.2.11", " 192.0.2.10", " 198.51.100.7", " 2001:db8::10", " 2001:db8:0:1::11"}},
        {"nslookup/debian_nxdomain.txt", {}},
        {"nslookup/windows_addresses.txt",
         {"  2001:db8::10", "          2001:db8:0:1::11", "          192.0.2.10",
          "          192.0.2.11"}},
    };
    for (const auto& c : cases) {
        const auto text = orlavin::test::read_file(orlavin::test::fixture(c.fixture));
        // debian_nxdomain.txt expects no answers, so an empty text would pass the comparison below
        // without this check.
        ASSERT_FALSE(text.empty()) << c.fixture;
        EXPECT_EQ(answers_only(text), c.answers) << c.fixture;
    }
}

TEST(ClassifyNslookupLine, LineSequences) {
    using Out = std::vector<std::optional<std::string>>;
    const auto none = std::nullopt;
    struct Case {
        const char* name;
        std::string text;
        Out expected;
    };
    const Case cases[] = {
        {"server address is no answer",
         "Server: s\nAddress: 192.0.2.53\nName: n\nAddress: 192.0.2.1",
         {none, none, none, " 192.0.2.1"}},
        {"a Server line forgets the Name line",
         "Name: n\nServer: s\nAddress: 192.0.2.53",
         {none, none, none}},
        {"blank line ends the list",
         "Name: n\nAddresses: 192.0.2.1\n\n  192.0.2.2",
         {none, " 192.0.2.1", none, none}},
        {"another key ends the list",
         "Name: n\nAddresses: 192.0.2.1\nAliases: a\n  192.0.2.2",
         {none, " 192.0.2.1", none, none}},
        {"unindented address does not continue",
         "Name: n\nAddresses: 192.0.2.1\n192.0.2.2",
         {none, " 192.0.2.1", none}},
        {"indented non-address ends the list",
         "Name: n\nAddresses: 192.0.2.1\n  not-an-address\n  192.0.2.2",
         {none, " 192.0.2.1", none, none}},
        {"ipv6 continuation with a tab",
         "Name: n\nAddresses: 192.0.2.1\n\t2001:db8::1 x",
         {none, " 192.0.2.1", "\t2001:db8::1 x"}},
        {"keys are case-sensitive",
         "name: n\nADDRESS: 192.0.2.1\nName: n\naddress: 192.0.2.1",
         {none, none, none, none}},
        {"key trimmed, text after first colon kept",
         "  Name :n\n Address :\t192.0.2.1 # x:y",
         {none, "\t192.0.2.1 # x:y"}},
        {"a Name line ends the list",
         "Name: n\nAddress: 192.0.2.1\nName: m\n  192.0.2.2",
         {none, " 192.0.2.1", none, none}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_all(c.text), c.expected) << c.name;
    }
}
