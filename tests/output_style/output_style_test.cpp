/*
 * Checks which colour each part of an output text gets. Styling returns sections, byte ranges with
 * a colour, and the tests look at them in two ways: expect_cover makes sure that they tile the
 * text, and runs_of turns them into coloured strings for comparison with a table. Random texts
 * then test the tiling alone. Host colours come from a table that the caller fills beforehand, so
 * the order in which hosts are added decides what the styling shows.
 */
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "output_style/output_style.hpp"
#include "platform/ip_address.hpp"

namespace {

using namespace orlavin::output_style;

// One-letter names keep the table rows short. These seven follow the palette, so a changed shade
// does not break a test.
constexpr Colour D = palette::text;
constexpr Colour R = palette::red;
constexpr Colour Y = palette::yellow;
constexpr Colour G = palette::green;
constexpr Colour T = palette::teal;
constexpr Colour L = palette::lavender;
constexpr Colour B = palette::light_blue;
// The host colours are written out as numbers, so these tests do notice a change in how they are
// derived.
constexpr Colour H0{0xff, 0xe1, 0xc8}; // first host colour
constexpr Colour H1{0xd0, 0xc8, 0xff}; // second host colour

using Runs = std::vector<std::pair<std::string, Colour>>;

// Sections with neighbours of one colour joined, so cases state colours rather than cuts.
Runs runs_of(std::string_view text, const std::vector<Section>& sections) {
    // For example, two neighbouring plain sections "a\n" and "b\n" become one run "a\nb\n".
    // Joining hides extra cuts and empty sections, which is why expect_cover has to run as well.
    Runs runs;
    for (const Section& s : sections) {
        const std::string piece(text.substr(s.begin, s.end - s.begin));
        if (!runs.empty() && runs.back().second == s.colour) {
            runs.back().first += piece;
        } else {
            runs.emplace_back(piece, s.colour);
        }
    }
    return runs;
}

// Sections follow each other without gaps, are never empty and cover the whole text.
void expect_cover(std::string_view text, const std::vector<Section>& sections) {
    // `pos` is where the next section must begin. Sections 0 to 2 and 2 to 5 cover a text of five
    // bytes; an empty text needs no sections, as `pos` stays 0.
    std::size_t pos = 0;
    for (const Section& s : sections) {
        // A failed ASSERT returns from this helper only, and the calling test goes on.
        ASSERT_EQ(s.begin, pos);
        ASSERT_LT(s.begin, s.end);
        pos = s.end;
    }
    EXPECT_EQ(pos, text.size());
}

std::uint32_t ipv4(std::string_view text) {
    // The parse result is used unchecked, so pass only valid IPv4 text.
    return orlavin::platform::parse_ipv4(text)->v4_value();
}

HostColours known_hosts() {
    HostColours colours;
    // The order matters: the first address added gets H0 and the second H1, as the table expects.
    host_colour(colours, ipv4("93.184.216.34"));
    host_colour(colours, ipv4("10.0.0.1"));
    return colours;
}

std::string advice(std::uint8_t index) {
    // Taken from nat_advice_text and not copied out, so a reworded advice needs no change in the
    // table.
    return std::string(nat_advice_text(index));
}

// The rows fill these fields by position. `info` selects the information lane, and an empty
// `nat_advice` means that no advice is to be coloured.
struct Case {
    const char* name;
    std::string text;
    bool info = false;
    std::optional<std::uint8_t> nat_advice;
    Runs expected;
};

// Some rules colour a whole line, its line break included: stopped, timed out, port closed, port
// open and connection established. Where two of them match, the table fixes the winner: closed
// beats open and established, and a timed-out line stays red throughout although it holds stars.
// Markers count only as separate words and in their exact case, so "x[open]" and "[stopped]" stay
// plain.
std::vector<Case> cases() {
    return {
        {"empty text has no sections", "", false, {}, {}},
        {"a text without a line break is one line", "plain", false, {}, {{"plain", D}}},
        {"stopped with blanks around it",
         "  [Stopped] \r\nnext\n",
         false,
         {},
         {{"  [Stopped] \r\n", R}, {"next\n", D}}},
        {"stopped in lower case is plain", "[stopped]\n", false, {}, {{"[stopped]\n", D}}},
        {"a timed-out hop is red although it holds stars",
         "  3     *        *        *     Request timed out.\r\n",
         false,
         {},
         {{"  3     *        *        *     Request timed out.\r\n", R}}},
        {"port closed wins over connection established",
         "Port closed on 443. Connection established to x\n",
         false,
         {},
         {{"Port closed on 443. Connection established to x\n", Y}}},
        {"connection established",
         "Connection established to 1.2.3.4\n",
         true,
         {},
         {{"Connection established to 1.2.3.4\n", G}}},
        {"tcptraceroute closed port",
         " 3  198.18.2.2 [closed]  0.076 ms  0.020 ms  0.055 ms\n",
         false,
         {},
         {{" 3  198.18.2.2 [closed]  0.076 ms  0.020 ms  0.055 ms\n", Y}}},
        {"tcptraceroute open port, marker last",
         " 1  127.0.0.1 [open]\r\n",
         false,
         {},
         {{" 1  127.0.0.1 [open]\r\n", G}}},
        {"a closed marker wins over an open one",
         "[open] [closed]\n",
         false,
         {},
         {{"[open] [closed]\n", Y}}},
        {"a marker inside a word is plain",
         " 2  x[open]  y[closed]z\n",
         false,
         {},
         {{" 2  x[open]  y[closed]z\n", D}}},
        {"local ip unavailable",
         "Local IP: Unavailable\n",
         true,
         {},
         {{"Local IP: Unavailable\n", D}}},
        {"local ip value",
         "Local IP:  192.168.1.5 \n",
         true,
         {},
         {{"Local IP:  ", D}, {"192.168.1.5", G}, {" \n", D}}},
        {"public ip behind unicode blanks",
         "Public IP:\u3000203.0.113.9\u00a0\n",
         true,
         {},
         {{"Public IP:\u3000", D}, {"203.0.113.9", G}, {"\u00a0\n", D}}},
        {"json ip member loses its quotes and comma",
         "  \"ip\": \"203.0.113.9\",\n",
         true,
         {},
         {{"  \"ip\": \"", D}, {"203.0.113.9", G}, {"\",\n", D}}},
        {"json city with trailing commas and blanks",
         "\"city\" : \"Zürich\" ,, \n",
         true,
         {},
         {{"\"city\" : \"", D}, {"Zürich", G}, {"\" ,, \n", D}}},
        {"empty json org", "  \"org\": \"\",\n", true, {}, {{"  \"org\": \"\",\n", D}}},
        {"other json member",
         "  \"region\": \"Bern\",\n",
         true,
         {},
         {{"  \"region\": \"Bern\",\n", D}}},
        {"key values are only read in the information lane",
         "Local IP: 192.168.1.5\n",
         false,
         {},
         {{"Local IP: 192.168.1.5\n", D}}},
        {"nslookup server address stays plain, answers take host colours",
         "Server:  dns.local\nAddress:  10.0.0.1\n\nName:    example.com\n"
         "Addresses:  93.184.216.34\n\t  10.0.0.1\n\t  2606:2800::1\n\t  10.9.9.9\n",
         true,
         {},
         {{"Server:  dns.local\nAddress:  10.0.0.1\n\nName:    example.com\nAddresses:  ", D},
          {"93.184.216.34", H0},
          {"\n\t  ", D},
          {"10.0.0.1", H1},
          {"\n\t  2606:2800::1\n\t  10.9.9.9\n", D}}},
        {"trace command echo",
         "> tracert -d -h 30 8.8.8.8\n",
         false,
         {},
         {{"> ", D},
          {"tracert", T},
          {" ", D},
          {"-d", L},
          {" ", D},
          {"-h", L},
          {" ", D},
          {"30", Y},
          {" ", D},
          {"8.8.8.8", B},
          {"\n", D}}},
        {"trace command after several prompts",
         ">>tracetcp.exe host:80 -n\n",
         false,
         {},
         {{">>", D},
          {"tracetcp.exe", T},
          {" ", D},
          {"host:80", B},
          {" ", D},
          {"-n", L},
          {"\n", D}}},
        {"command word in another case is no echo",
         "> Tracert -d 8.8.8.8\n",
         false,
         {},
         {{"> Tracert -d 8.8.8.8\n", D}}},
        {"one lost probe",
         "  2    1 ms     *        2 ms  10.0.0.1\n",
         false,
         {},
         {{"  2    1 ms     ", D}, {"*", R}, {"        2 ms  10.0.0.1\n", D}}},
        {"a word that begins with a star", "*abc x*\n", false, {}, {{"*abc x*\n", D}}},
        {"stars around unicode blanks",
         "*\u2003*\u2003—*\n",
         false,
         {},
         {{"*", R}, {"\u2003", D}, {"*", R}, {"\u2003—*\n", D}}},
        {"banner address takes its host colour, hop addresses never do",
         "-------- example.com — IPv4 93.184.216.34 --------\n  1  93.184.216.34\n",
         false,
         {},
         {{"-------- example.com — IPv4 ", D},
          {"93.184.216.34", H0},
          {" --------\n  1  93.184.216.34\n", D}}},
        {"banner of an unknown address",
         "---- x — IPv4 192.0.2.1 ----\n",
         false,
         {},
         {{"---- x — IPv4 192.0.2.1 ----\n", D}}},
        {"advice: only the last occurrence, the rest after it plain",
         "a\n" + advice(3) + "\n" + advice(3) + "\n[Stopped]\n",
         false,
         std::uint8_t{3},
         {{"a\n" + advice(3) + "\n", D}, {advice(3), R}, {"\n[Stopped]\n", D}}},
        {"two-line advice is coloured whole",
         "Summary\n\n" + advice(0) + "\n",
         false,
         std::uint8_t{0},
         {{"Summary\n\n", D}, {advice(0), G}, {"\n", D}}},
        {"advice not in the text leaves the rules alone",
         "[Stopped]\n",
         false,
         std::uint8_t{1},
         {{"[Stopped]\n", R}}},
    };
}

TEST(StyleOutput, ColoursByTheRules) {
    const HostColours colours = known_hosts();
    for (const Case& c : cases()) {
        // Adds the row's name to each failure below, including those from expect_cover, which does
        // not know it.
        SCOPED_TRACE(c.name);
        const auto sections = style_output(c.text, c.info, c.nat_advice, colours);
        expect_cover(c.text, sections);
        EXPECT_EQ(runs_of(c.text, sections), c.expected);
    }
}

TEST(StyleOutput, HostColourAppearsOnceTheHostIsSeen) {
    const std::string text = "Name: a\nAddress: 192.0.2.7\n";
    HostColours colours;
    // Without an entry in the table the address stays plain, and styling does not add one itself.
    // The same text styled again after host_colour() shows the colour.
    EXPECT_EQ(runs_of(text, style_output(text, true, {}, colours)), (Runs{{text, D}}));
    host_colour(colours, ipv4("192.0.2.7"));
    EXPECT_EQ(runs_of(text, style_output(text, true, {}, colours)),
              (Runs{{"Name: a\nAddress: ", D}, {"192.0.2.7", H0}, {"\n", D}}));
}

// Mixes the pieces that the rules look for with single bytes that are not valid UTF-8, so a text
// may break off in the middle of a character. The colours are not checked, only that no byte is
// lost or covered twice.
TEST(StyleOutput, RandomTextIsCoveredExactlyOnce) {
    const std::vector<std::string> pieces{
        "a",         "*",
        " ",         "\n",
        "\r\n",      ":",
        "\"",        ".",
        "1",         "\u00a0",
        "\u3000",    "\u2003",
        "—",         "é",
        "> ",        "-",
        " — IPv4 ",  "tracert",
        "Address: ", "Name: ",
        "[Stopped]", "\xff",
        "\xe2",      "\xc2",
        "Local IP",  "Request timed out.",
    };
    HostColours colours = known_hosts();
    // The seed is fixed and the standard defines this generator's output, so a failing text comes
    // back on the next run.
    std::mt19937 random(7);
    for (int round = 0; round < 500; ++round) {
        std::string text;
        // From 0 to 39 pieces, so empty texts occur too.
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) {
            text += pieces[random() % pieces.size()];
        }
        for (const bool info : {false, true}) {
            SCOPED_TRACE(text);
            expect_cover(text, style_output(text, info, std::uint8_t{3}, colours));
        }
    }
}

TEST(HostColour, FirstColoursAndStability) {
    HostColours colours;
    const std::vector<Colour> expected{H0, H1, {0xd3, 0xff, 0xc8}, {0xff, 0xc8, 0xe3}};
    for (std::uint32_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(host_colour(colours, 0x0a000001 + i), expected[i]) << i;
    }
    EXPECT_EQ(host_colour(colours, 0x0a000002), H1);
    EXPECT_EQ(colours.size(), 4u);
    for (std::uint32_t i = 0; i < 200; ++i) {
        const Colour c = host_colour(colours, 0xc0000000 + i);
        // The weakest channel is exactly 200, as in H0 with 0xff, 0xe1 and 0xc8, so host colours
        // stay pale however many hosts are added here.
        EXPECT_EQ(std::min({c.r, c.g, c.b}), 200) << i;
        EXPECT_EQ(c.a, 255);
    }
}

} // namespace
