#include "platform/json.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include "platform/utf8.hpp"

namespace orlavin::platform {
namespace {

// Thrown from the parser callback so parsing stops at the first level too deep instead of
// reading the rest of a possibly huge text.
struct TooDeep {};

// Offset of the opening bracket that goes one level past the limit. The parser callback does
// not say where it is, and only brackets outside strings count, so a short scan finds it.
std::optional<std::size_t> too_deep_offset(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > json_nesting_limit) {
                return i;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::nullopt;
}

// Longest parser reason kept: nlohmann quotes the last token it read, which in a hostile body
// can be megabytes of one string.
constexpr std::size_t max_reason_bytes = 160;

// nlohmann's message without its "[json.exception.parse_error.101] parse error at line 1,
// column 2: " prefix, whose place we state ourselves; valid UTF-8 and short enough to show.
std::string parser_reason(const std::string& what) {
    std::string_view reason = what;
    if (const auto column = reason.find("column "); column != std::string_view::npos) {
        if (const auto colon = reason.find(": ", column); colon != std::string_view::npos) {
            reason.remove_prefix(colon + 2);
        }
    } else if (const auto bracket = reason.find("] "); bracket != std::string_view::npos) {
        reason.remove_prefix(bracket + 2);
    }
    std::string shown = to_valid_utf8(reason);
    if (shown.size() > max_reason_bytes) {
        std::size_t cut = max_reason_bytes;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        shown.resize(cut);
        shown += "\xE2\x80\xA6";
    }
    return shown;
}

} // namespace

TextPosition text_position(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    TextPosition where;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++where.line;
            where.column = 1;
        } else {
            ++where.column;
        }
    }
    return where;
}

JsonParse parse_json_parts(std::string_view text) {
    const Json::parser_callback_t limit = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= json_nesting_limit) {
            throw TooDeep{};
        }
        return true;
    };
    JsonParse parse;
    try {
        parse.document = Json::parse(text.begin(), text.end(), limit);
    } catch (const TooDeep&) {
        parse.too_deep = true;
        parse.reason = "nests deeper than " + std::to_string(json_nesting_limit) + " levels";
        if (const auto offset = too_deep_offset(text)) {
            parse.position = text_position(text, *offset);
        }
    } catch (const Json::parse_error& error) {
        // nlohmann counts the byte it stopped at from 1; 0 means it has no place to give.
        parse.reason = parser_reason(error.what());
        if (error.byte > 0) {
            parse.position = text_position(text, error.byte - 1);
        }
    } catch (const std::exception& error) {
        parse.reason = to_valid_utf8(error.what());
    }
    return parse;
}

Result<Json> parse_json_limited(std::string_view text) {
    JsonParse parse = parse_json_parts(text);
    if (parse.document) {
        return Result<Json>(std::move(*parse.document));
    }
    const std::string place = parse.position
                                  ? " at line " + std::to_string(parse.position->line) +
                                        ", column " + std::to_string(parse.position->column)
                                  : std::string();
    if (parse.too_deep) {
        return fail("The JSON text " + parse.reason + place + ".");
    }
    return fail("The JSON text is not valid" + place + ": " + parse.reason + ".");
}

std::string dump_json(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

bool is_true_member(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return false;
    }
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

} // namespace orlavin::platform
