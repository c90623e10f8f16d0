#include "diagnostics/traces.hpp"

#include <algorithm>
#include <cstddef>

namespace orlavin::diagnostics {

namespace {

// Characters of a UTF-8 text (every byte that does not continue a sequence).
std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

std::string section_banner(std::string_view title) {
    const std::size_t n = character_count(title);
    const std::size_t b = n >= 45 ? 10 : 55 - n;
    std::string banner = "\n";
    banner.append(n + b, '-');
    banner += '\n';
    banner.append(b / 2, '-');
    banner += title;
    banner.append(b - b / 2, '-');
    banner += '\n';
    return banner;
}

std::string trace_item_title(std::string_view host, std::string_view address) {
    if (host == address) {
        return std::string(host);
    }
    std::string title(host);
    title += " \u2014 IPv4 ";
    title += address;
    return title;
}

} // namespace orlavin::diagnostics
