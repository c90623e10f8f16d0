#include <gtest/gtest.h>

#include "platform/utf8.hpp"

using namespace orlavin::platform;

TEST(Utf8, ValidityAndLossyDecoding) {
    const std::string fffd(replacement_character);
    struct Case {
        std::string text;
        bool valid;
        std::string decoded;
    };
    const Case cases[] = {
        {"plain", true, "plain"},
        {"b\xC3\xBC"
         "cher",
         true,
         "b\xC3\xBC"
         "cher"},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBD", true, "\xEF\xBF\xBD"},
        {"\xC0\xAF", false, fffd + fffd},                       // overlong: two single bad bytes
        {"\xED\xA0\x80", false, fffd + fffd + fffd},            // a surrogate
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd}, // above U+10FFFF
        {"\xE2\x82", false, fffd},                              // cut off: one maximal subpart
        {"a\xE2\x82"
         "b",
         false, "a" + fffd + "b"},
        {"\xF0\x9F\x98", false, fffd},
        {"\xFF", false, fffd},
        {"\x80\x80", false, fffd + fffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
        EXPECT_EQ(to_valid_utf8(c.text), c.decoded) << c.text;
    }
}

TEST(Utf8, HexDigits) {
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
    EXPECT_EQ(hex_digit_value('g'), -1);
    EXPECT_EQ(hex_digit_value('%'), -1);
}
