#pragma once
// Reading a saved report back: the destinations, TCP ports and trace options that produced
// it, found in its banners, ping header and command echo lines. Pure; callable from any thread.

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace orlavin::diagnostics {

struct ReportImport {
    std::string destinations; // entries joined with ", " ("host", "host:port", "[v6]:port")
    std::string tcp_ports;    // ports joined with ","; "443" when the report names none
    bool enable_tracert = false;
    bool enable_tracetcp = false;
    bool include_nslookup = false;
    bool trace_all_ips = false;
};

// The report as UTF-8 text; the first bad destination name, or a report that names none,
// gives its sentence instead.
platform::Result<ReportImport> parse_report_import(std::string_view text);

} // namespace orlavin::diagnostics
