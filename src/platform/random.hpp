#pragma once
// The system's random source (getrandom), for values that must not be guessed, and the
// lower-case hexadecimal text in which salts, tokens and ids are written. Any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/result.hpp"

namespace orlavin::platform {

// Fills `bytes` from the system's random source; blocks only until the source is seeded.
void random_bytes(std::span<std::uint8_t> bytes);

// 2n lower-case hexadecimal characters made from n random bytes; fails only when the system's
// random source does, so that callers can refuse instead of using a guessable value.
Result<std::string> random_hex(std::size_t n);

// The bytes as lower-case hexadecimal text, two digits each.
inline std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

} // namespace orlavin::platform
