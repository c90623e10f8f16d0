#pragma once
// The DNS Lookup sections of ping and trace runs, and the addresses the trace jobs work
// through. Runs on the run-worker thread before any ping or trace starts.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ip_address.hpp"
#include "run/run_types.hpp"

namespace orlavin::diagnostics {

// Host text -> the IPv4 address texts to trace it at (first-found order, no repeats). A host
// stored with no address is not traced; a host not stored is traced by its own text.
using TraceTargets = std::map<std::string, std::vector<std::string>>;

// The host texts of the targets in order of first appearance (exact text); a host's position
// is its destination index.
std::vector<std::string> distinct_hosts(const std::vector<targets::Target>& targets);

// The host's stored addresses when the map holds it (possibly none), else the host alone.
std::vector<std::string> trace_addresses(const TraceTargets& targets, const std::string& host);

// An IPv4 address of at most 15 characters; nothing for any other token.
std::optional<platform::IpAddress> parse_answer_address(std::string_view token);

// The IPv4 answer addresses of one nslookup output, in order, repeats kept; the answer to a
// reverse lookup is the queried address.
std::vector<platform::IpAddress> extract_answer_addresses(std::string_view section_text);

// How many ICMP traces (lane 1) and TCP traces (lane 2) the trace jobs will run.
struct TraceTotals {
    std::uint64_t icmp = 0;
    std::uint64_t tcp = 0;
};
TraceTotals trace_totals(const std::vector<targets::Target>& targets,
                         const std::vector<std::string>& hosts, const TraceTargets& trace_targets);

// What the DNS lookups leave for the rest of a ping or trace run.
struct DnsLookups {
    bool stopped = false; // the stop flag ended the lookups, and with them the run
    TraceTargets trace_targets;
    std::uint64_t done = 0; // lane-0 progress
    std::uint64_t total = 0;
};

// Walks the distinct hosts once: the DNS Lookup section of each when include_nslookup is set
// (in a trace run as the transcript (i, 0, 0, 0), else on lane 0), HostSeen for every answer
// address, and in a trace run with trace_all_ips the IPv4 addresses to trace each host name at.
DnsLookups run_dns_lookups(const run::RunConfig& config, const std::vector<std::string>& hosts,
                           const run::EventSender& sender, const run::StopFlag& stop);

// A trace run's last lane-0 progress after the lookups, sent when the total is above 0.
void send_final_dns_progress(const DnsLookups& lookups, const run::EventSender& sender);

} // namespace orlavin::diagnostics
