#pragma once
// Reading nslookup output line by line: which lines carry answer addresses, so that the
// answering server's own address is never taken for an answer. Used by the DNS Lookup
// sections and by the colouring of the information lane; pure, any thread.

#include <optional>
#include <string>
#include <string_view>

namespace orlavin::diagnostics {

// Both flags false at the start of every nslookup output.
struct NslookupState {
    bool name_seen = false;    // a "Name" line was read since the last "Server" line
    bool in_addresses = false; // the current line may continue an address list
};

// The address text of an answer line (the text after the first ':' of an "Address" or
// "Addresses" line, not trimmed; the whole line for an indented continuation line), or
// nothing. `line` comes without its line break.
std::optional<std::string> classify_nslookup_line(NslookupState& state, std::string_view line);

} // namespace orlavin::diagnostics
