#pragma once
// Name resolution with a time limit that honours the run's stop flag.

#include <chrono>
#include <string>
#include <vector>

#include "platform/ip_address.hpp"
#include "run/run_types.hpp"

namespace orlavin::diagnostics {

// An IP literal as it is; otherwise the system resolver's addresses (IPv4 and IPv6, in its
// order), asked on a thread of its own and awaited in 50 ms steps for at most `limit`. An
// error, the limit or a stop gives an empty list; a late answer is dropped with its thread.
std::vector<platform::IpAddress>
resolve_with_timeout(const std::string& host, const run::StopFlag& stop,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace orlavin::diagnostics
