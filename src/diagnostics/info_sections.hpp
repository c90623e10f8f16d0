#pragma once
// The information sections at the start of every run, on the run-worker thread: Local Network
// (which also finds the default gateway the ping run uses) and Public IP (whose address names
// the report file).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/config.hpp"
#include "platform/ip_address.hpp"
#include "run/run_types.hpp"

namespace orlavin::diagnostics {

// The collector's JSON reply, or the notes a runner would have written instead: "\n[Stopped]\n"
// when the flag is set first, "\n[Timed out]\n" after `limit`, the error text and "\n" when the
// collection fails. Waits in 50 ms steps.
std::string collect_local_network(const run::StopFlag& stop, std::chrono::milliseconds limit);

// The lane-0 text of a Local Network reply: "[Unavailable]" for a reply that is not JSON.
std::string local_network_text(std::string_view reply);

// The reply's "gateway" when it is a string that is an IPv4 or IPv6 address.
std::optional<platform::IpAddress> default_gateway(std::string_view reply);

// The Local Network section: collects the reply, shows it when the run shows local
// information (a NAT run always does), and returns the default gateway.
std::optional<platform::IpAddress> local_network_section(const run::RunConfig& config,
                                                         const run::EventSender& sender,
                                                         const run::StopFlag& stop);

// The host name in a service address ("https://ipinfo.io/x" gives "ipinfo.io").
std::string service_host(std::string_view address);

// The Public IP section with the given services: the IP-information lookup (in a NAT run or
// with public_info) and else or as fallback the plain lookup. Sends PublicIp and returns the
// address when one was found.
std::optional<platform::IpAddress> public_ip_section(const run::RunConfig& config,
                                                     const run::EventSender& sender,
                                                     const run::StopFlag& stop,
                                                     const platform::Config& services);

} // namespace orlavin::diagnostics
