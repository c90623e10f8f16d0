/*
 * Checks parse_json_limited, which refuses documents nested deeper than 64 levels, along with the
 * error sentences it gives. Generated text probes the limit from both sides, and broken text must
 * yield a short message that names the line and column. The remaining tests cover dump_json on
 * invalid UTF-8 and text_position, which turns a byte offset into a line and column.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/json.hpp"
#include "platform/utf8.hpp"

using namespace orlavin::platform;

namespace {

// Depth 2 with inner "1" gives [[1]]; without inner, the innermost array is empty.
std::string nested_arrays(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
        text += "{\"k\":";
    }
    text += "1";
    text += std::string(depth, '}');
    return text;
}

} // namespace

TEST(Json, NestingLimit) {
    struct Case {
        std::string name;
        std::string text;
        bool valid;
    };
    // Arrays and objects share one count: an object around 64 arrays makes 65 levels and is
    // refused. The 100,000 levels must end in an error too, where unchecked recursion could
    // exhaust the stack. In the last row the escaped quote does not end the string, so the brace
    // after it is still text.
    const Case cases[] = {
        {"arrays 63", nested_arrays(63), true},
        {"arrays 64", nested_arrays(64), true},
        {"arrays 65", nested_arrays(65), false},
        {"objects 64", nested_objects(64), true},
        {"objects 65", nested_objects(65), false},
        {"mixed 65", "{\"a\":" + nested_arrays(64) + "}", false},
        {"arrays 100000", nested_arrays(100'000), false},
        // Brackets inside strings are text, not nesting.
        {"brackets in a string", "[\"" + std::string(1000, '[') + "\\\"{\"]", true},
    };
    for (const auto& c : cases) {
        const Result<Json> parsed = parse_json_limited(c.text);
        EXPECT_EQ(parsed.ok(), c.valid) << c.name << (parsed ? "" : ": " + parsed.error());
    }
}

// The limit is on open levels, not on brackets seen. These 100,000 small arrays reach depth 2
// only, but a count that did not fall at each closing bracket would refuse them.
TEST(Json, WideDocumentsParseWhole) {
    std::string text = "[";
    for (int i = 0; i < 100'000; ++i) {
        text += (i ? ",[1]" : "[1]");
    }
    text += "]";
    const Result<Json> parsed = parse_json_limited(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->size(), 100'000u);
}

TEST(Json, ErrorsNameTheirPlace) {
    struct Case {
        std::string text;
        std::string place;
    };
    // Columns count from 1 and point at the offending character: in "[1,]" that is the closing
    // bracket. In the two-line nesting case the object is level 1 and "d": fills four columns, so
    // the 64th array bracket is level 65 at column 68.
    const Case cases[] = {
        {"[1,]", "at line 1, column 4"},
        {"{\n  \"a\": 1,\n  \"b\" 2\n}", "at line 3, column 7"},
        {nested_arrays(65), "nests deeper than 64 levels at line 1, column 65"},
        {"{\"s\":\"[[[[\",\n\"d\":" + nested_arrays(64) + "}",
         "nests deeper than 64 levels at line 2, column 68"},
        {"", "not valid"},
        {"{\"a\":1} x", "at line 1, column 9"},
    };
    for (const auto& c : cases) {
        const Result<Json> parsed = parse_json_limited(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_NE(parsed.error().find(c.place), std::string::npos) << parsed.error();
        // The JSON library's own exception prefix must not reach the reader.
        EXPECT_EQ(parsed.error().find("json.exception"), std::string::npos) << parsed.error();
        EXPECT_EQ(parsed.error().back(), '.') << parsed.error();
    }
}

TEST(Json, ErrorTextIsShortValidUtf8) {
    // The parser quotes the token it stopped in: here a megabyte of string with a bad byte.
    const std::string text = "[\"" + std::string(1 << 20, 'x') + "\xFF\"]";
    const Result<Json> parsed = parse_json_limited(text);
    ASSERT_FALSE(parsed.ok());
    // Quoting the token whole would pass this bound by far, and the shortened text must still be
    // valid UTF-8.
    EXPECT_LT(parsed.error().size(), 400u);
    EXPECT_TRUE(is_valid_utf8(parsed.error())) << parsed.error();
}

TEST(Json, DumpReplacesInvalidUtf8) {
    // The literal is split because a hex escape takes in every hex digit that follows, and b is
    // one.
    const Json value = {{"name", std::string("a\xFF"
                                             "b")}};
    // EF BF BD is U+FFFD, the replacement character; a strict dump would throw on the bad byte.
    EXPECT_EQ(dump_json(value), "{\"name\":\"a\xEF\xBF\xBD"
                                "b\"}");
    EXPECT_EQ(dump_json(Json::array({1, 2}), 1), "[\n 1,\n 2\n]");
}

TEST(Json, TextPositionCountsLinesFromOne) {
    const std::string text = "ab\ncd\n";
    EXPECT_EQ(text_position(text, 0).line, 1u);
    EXPECT_EQ(text_position(text, 0).column, 1u);
    EXPECT_EQ(text_position(text, 4).line, 2u);
    EXPECT_EQ(text_position(text, 4).column, 2u);
    EXPECT_EQ(text_position(text, 99).line, 3u);
    EXPECT_EQ(text_position(text, 99).column, 1u);
}
