/*
 * Feeds raw bytes to decode_report_bytes and compares the UTF-8 text that comes back, for input
 * with and without a byte order mark and for damaged input.
 */
#include <gtest/gtest.h>

#include "app/report_files.hpp"

using namespace orlavin::app;

TEST(ReportDecode, ByteOrderMarksAndLossyDecoding) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    using namespace std::string_literals;
    // Literals holding NUL bytes need the `s` suffix, or the string would end at the first NUL.
    // The invalid UTF-8 row is split into pieces because a hex escape would swallow a following
    // letter such as "b". A cut-off sequence like E2 82 becomes one replacement character, while
    // ED A0 80, an encoded surrogate, becomes three.
    const std::vector<Case> cases = {
        {"plain UTF-8", "> tracert 1.1.1.1\n", "> tracert 1.1.1.1\n"},
        {"UTF-8 with BOM", "\xEF\xBB\xBFok\n", "ok\n"},
        {"BOM alone", "\xEF\xBB\xBF", ""},
        {"UTF-16 LE", "\xFF\xFEh\0\xAC\x20\n\0"s, "h\xE2\x82\xAC\n"},
        {"UTF-16 BE", "\xFE\xFF\0h\x20\xAC\0\n"s, "h\xE2\x82\xAC\n"},
        {"UTF-16 LE surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
        {"UTF-16 unpaired surrogates", "\xFF\xFE\x3D\xD8h\0\x00\xDE"s, "\xEF\xBF\xBDh\xEF\xBF\xBD"},
        {"UTF-16 odd last byte ignored", "\xFF\xFEh\0i\0x"s, "hi"},
        {"two BOM bytes alone", "\xFF\xFE", ""},
        {"three bytes in all", "\xFE\xFF\0"s, ""},
        {"invalid UTF-8 sequences",
         "a\xFF"
         "b\xE2\x82"
         "c\xED\xA0\x80"
         "d",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         "d"},
        {"truncated at the end", "x\xF0\x9F\x98", "x\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_report_bytes(c.bytes), c.text) << c.name;
    }
}
