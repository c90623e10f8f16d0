/*
 * Trims by narrowing a view, front first and then back, so nothing is copied and the result points
 * into the caller's buffer, which must outlive it.
 */
#include "app/text.hpp"

#include <array>

namespace orlavin::app {

namespace {

// The multi-byte white-space characters of Unicode, in UTF-8.
constexpr std::array<std::string_view, 19> wide_spaces{
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::string_view trim_space(std::string_view text) {
    // Cuts one character per pass and starts over, since ASCII and multi-byte spaces can
    // alternate: a tab, a no-break space and a blank before "a" take three passes, and a fourth
    // ends the loop.
    for (bool changed = true; changed && !text.empty();) {
        changed = false;
        if (ascii_space(text.front())) {
            text.remove_prefix(1);
            changed = true;
            continue;
        }
        for (std::string_view space : wide_spaces) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                changed = true;
                break;
            }
        }
    }
    for (bool changed = true; changed && !text.empty();) {
        changed = false;
        if (ascii_space(text.back())) {
            text.remove_suffix(1);
            changed = true;
            continue;
        }
        for (std::string_view space : wide_spaces) {
            // Whole sequences are compared, so a letter such as U+00E0 (C3 A0) keeps its last byte
            // although U+00A0 (C2 A0) ends in the same one.
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                changed = true;
                break;
            }
        }
    }
    return text;
}

} // namespace orlavin::app
