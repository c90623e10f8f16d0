/*
 * Decodes padded Base64 strictly: characters outside the alphabet, whitespace included, are
 * errors. A table built at compile time maps each byte to its 6-bit value, and decode_base64
 * collects these in a bit buffer, emitting a byte whenever eight are ready.
 */
#include "platform/base64.hpp"

#include <array>
#include <cstdint>

namespace orlavin::platform {

namespace {

constexpr std::int8_t not_base64 = -1;

constexpr std::array<std::int8_t, 256> make_values() {
    std::array<std::int8_t, 256> values{};
    values.fill(not_base64);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}

constexpr std::array<std::int8_t, 256> base64_values = make_values();

Error bad_character(std::size_t offset) {
    return fail("Invalid Base64: unexpected character at offset " + std::to_string(offset) + ".");
}

} // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return fail("Invalid Base64: the length is not a multiple of 4.");
    }
    std::size_t padding = 0;
    // The length is a multiple of 4, so a non-empty text has a second-last character. An "="
    // anywhere else reaches the loop and is rejected there.
    if (!text.empty() && text.back() == '=') {
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    const std::size_t data_end = text.size() - padding;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (std::size_t i = 0; i < data_end; ++i) {
        const std::int8_t value = base64_values[static_cast<unsigned char>(text[i])];
        if (value == not_base64) {
            return bad_character(i);
        }
        // Old bits may shift out at the top, since only the newest 12 at most are still needed.
        // "TQ==" gives 19 and 16, so bits = 1232; 1232 >> 4 is 77, "M", and the four bits left
        // over are zero.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes.push_back(static_cast<char>((bits >> bit_count) & 0xff));
        }
    }
    // One or two '=' close a group of two or three characters; the bits they leave over
    // (4 or 2) must be zero, or two different texts would decode to the same bytes.
    if (bit_count != 0 && (bits & ((1u << bit_count) - 1)) != 0) {
        return fail("Invalid Base64: the last character before the padding has extra bits set.");
    }
    return bytes;
}

} // namespace orlavin::platform
