/*
 * Sorts the lines of one nslookup output with a small state carried from line to line, so the
 * lines must come in the order they were printed. The key before the first colon can change the
 * state or mark an address line; what is left is tried as a continuation of an address list, and a
 * line that fails that test ends the list.
 */
#include "diagnostics/nslookup.hpp"

#include "platform/ip_address.hpp"

namespace orlavin::diagnostics {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view first_token(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && is_blank(text[start])) {
        ++start;
    }
    std::size_t end = start;
    while (end < text.size() && !is_blank(text[end])) {
        ++end;
    }
    return text.substr(start, end - start);
}

} // namespace

std::optional<std::string> classify_nslookup_line(NslookupState& state, std::string_view line) {
    // An IPv6 continuation such as "  2001:db8::1" has a colon too: its key "2001" matches nothing
    // here, so it falls through to the check below.
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        const auto key = trim(line.substr(0, colon));
        if (key == "Name") {
            state.name_seen = true;
            state.in_addresses = false;
            return std::nullopt;
        }
        if (key == "Server") {
            // Forgetting the name as well makes the "Address" line that follows yield nothing.
            state = NslookupState{};
            return std::nullopt;
        }
        if ((key == "Address" || key == "Addresses") && state.name_seen) {
            state.in_addresses = true;
            return std::string(line.substr(colon + 1));
        }
    }
    // An indented line right below an address line continues the list when it starts with
    // an address; Windows prints several answers that way, IPv6 ones included.
    if (state.in_addresses && !line.empty() && is_blank(line.front()) &&
        platform::parse_ip_address(first_token(line))) {
        return std::string(line);
    }
    state.in_addresses = false;
    return std::nullopt;
}

} // namespace orlavin::diagnostics
