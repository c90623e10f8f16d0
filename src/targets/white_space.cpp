#include "targets/targets.hpp"

namespace orlavin::targets {

namespace {

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Every White_Space character above U+007F is two or three bytes long, so the last two or
// three bytes tell; a test per character would compare every line end nineteen times.
std::size_t white_space_suffix(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    if (is_ascii_space(text.back())) {
        return 1;
    }
    if (static_cast<unsigned char>(text.back()) < 0x80) {
        return 0;
    }
    for (const std::size_t size : {std::size_t{3}, std::size_t{2}}) {
        if (text.size() >= size && white_space_prefix(text.substr(text.size() - size)) == size) {
            return size;
        }
    }
    return 0;
}

} // namespace

std::size_t white_space_prefix(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        return is_ascii_space(text[0]) ? 1 : 0;
    }
    const auto at = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    };
    switch (lead) {
    case 0xc2: // U+0085, U+00A0
        return at(1) == 0x85 || at(1) == 0xa0 ? 2 : 0;
    case 0xe1: // U+1680
        return at(1) == 0x9a && at(2) == 0x80 ? 3 : 0;
    case 0xe2: // U+2000-U+200A, U+2028, U+2029, U+202F, U+205F
        if (at(1) == 0x80) {
            const unsigned c = at(2);
            return (c >= 0x80 && c <= 0x8a) || c == 0xa8 || c == 0xa9 || c == 0xaf ? 3 : 0;
        }
        return at(1) == 0x81 && at(2) == 0x9f ? 3 : 0;
    case 0xe3: // U+3000
        return at(1) == 0x80 && at(2) == 0x80 ? 3 : 0;
    default:
        return 0;
    }
}

std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t n = white_space_prefix(text)) {
        text.remove_prefix(n);
    }
    while (const std::size_t n = white_space_suffix(text)) {
        text.remove_suffix(n);
    }
    return text;
}

} // namespace orlavin::targets
