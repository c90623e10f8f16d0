#pragma once
// UTF-8 checks and lossy decoding shared by everything that takes text from outside: tool
// output, report files, typed destinations, clipboard text. Pure functions, any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace orlavin::platform {

// U+FFFD as UTF-8.
inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length (1-4) of the well-formed UTF-8 sequence that starts at `i`, or 0 when it is not one;
// then `invalid_length` is the length of its maximal subpart (at least 1), which stands for one
// U+FFFD. A sequence cut off by the end of `text` is invalid with invalid_length reaching the end.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i, std::size_t& invalid_length);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with each maximal invalid subpart replaced by one U+FFFD.
std::string to_valid_utf8(std::string_view text);

// How many code points well-formed UTF-8 `text` holds (every byte that is not a continuation
// byte starts one).
constexpr std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// The value of a hexadecimal digit, or -1.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace orlavin::platform
