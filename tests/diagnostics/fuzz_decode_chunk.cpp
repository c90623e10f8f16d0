// libFuzzer harness for the decoding of tool output: any bytes must give valid UTF-8, and
// bytes that are valid UTF-8 must come back with each "\r\n" (left to right) turned into "\n".

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "diagnostics/runners.hpp"

namespace {

// Strict UTF-8 check: shortest forms only, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        char32_t value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            value = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) {
                return false;
            }
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) {
                return false;
            }
            value = value << 6 | (d & 0x3F);
        }
        const char32_t minimum = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

std::string replace_crlf(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            continue;
        }
        out += s[i];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = orlavin::diagnostics::decode_chunk(bytes);
    if (!valid_utf8(text)) {
        std::abort();
    }
    if (valid_utf8(bytes) && text != replace_crlf(bytes)) {
        std::abort();
    }
    return 0;
}
