#pragma once
// JSON text from outside the program (files, request bodies, service replies) parsed with a
// nesting limit, so a hostile document can neither exhaust the stack when it is later copied,
// compared or dumped nor crash the parser. Pure functions, any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace orlavin::platform {

using Json = nlohmann::json;

// Arrays and objects may nest this deep; one level more makes the text invalid JSON.
inline constexpr int json_nesting_limit = 64;

// The document in `text`, or a sentence naming what is wrong and, where the parser knows the
// place, its line and column (both from 1, columns counted in bytes).
Result<Json> parse_json_limited(std::string_view text);

// Whether `object` is an object whose member `key` is the JSON value true.
bool is_true_member(const Json& object, std::string_view key);

// Line and column (from 1) of the byte at `offset` in `text`; an offset past the end counts as
// the end.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 1;
};
TextPosition text_position(std::string_view text, std::size_t offset);

// What parse_json_limited says, in parts, for callers that word their own message: the
// document, or the parser's reason (short, valid UTF-8) and, where it knows it, the place.
struct JsonParse {
    std::optional<Json> document;
    bool too_deep = false;
    std::string reason;
    std::optional<TextPosition> position;
};
JsonParse parse_json_parts(std::string_view text);

// Compact text of `value`; invalid UTF-8 in strings becomes U+FFFD instead of an exception.
// Documents come from parse_json_limited or from this program, so the recursion is bounded.
std::string dump_json(const Json& value, int indent = -1);

} // namespace orlavin::platform
