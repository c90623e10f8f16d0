#pragma once
// The trace fan-out of a trace run: the ICMP trace job (lane 1) and the TCP trace job
// (lane 2) on two threads side by side, each item a traceroute with its own transcript.

#include <string>
#include <string_view>

namespace orlavin::diagnostics {

// A dashed rule and the title centred in dashes below it; 55 characters wide for titles of
// up to 45 characters, title length + 10 beyond that.
std::string section_banner(std::string_view title);

// The host itself when it is traced by its own text, else "{host} — IPv4 {address}".
std::string trace_item_title(std::string_view host, std::string_view address);

} // namespace orlavin::diagnostics
