#pragma once
// The trace fan-out of a trace run: the ICMP trace job (lane 1) and the TCP trace job
// (lane 2) on two threads side by side, each item a traceroute with its own transcript.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/dns.hpp"
#include "run/run_types.hpp"

namespace orlavin::diagnostics {

// A dashed rule and the title centred in dashes below it; 55 characters wide for titles of
// up to 45 characters, title length + 10 beyond that.
std::string section_banner(std::string_view title);

// The host itself when it is traced by its own text, else "{host} — IPv4 {address}".
std::string trace_item_title(std::string_view host, std::string_view address);

// Runs the ICMP trace job (when enable_tracert) and the TCP trace job (when enable_tracetcp)
// on two threads and returns when both have ended: after their last item or at the first
// stop-flag check that finds the flag set. The totals are those of trace_totals.
void trace_scope(const run::RunConfig& config, const run::EventSender& sender,
                 const run::StopFlag& stop, const std::vector<std::string>& hosts,
                 const TraceTargets& trace_targets, std::uint64_t icmp_total,
                 std::uint64_t tcp_total);

// What a trace run does after its DNS lookups: the last lane-0 progress, the trace totals and
// the trace scope. Returns when both jobs have ended.
void run_traces(const run::RunConfig& config, const run::EventSender& sender,
                const run::StopFlag& stop, const std::vector<std::string>& hosts,
                const DnsLookups& lookups);

} // namespace orlavin::diagnostics
