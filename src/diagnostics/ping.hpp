#pragma once
// Continuous ping of a run: every destination once a second on lane 1 and the default gateway
// on lane 2, one thread each, until the run's stop flag is set. Called on the run-worker thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/icmp.hpp"
#include "platform/ip_address.hpp"
#include "platform/wake_signal.hpp"
#include "run/run_types.hpp"

namespace orlavin::diagnostics {

// What one ping thread pings with: its ICMP socket and the address of the destination.
struct EchoState {
    platform::IcmpSocket socket;
    platform::IpAddress address;
};

struct Ipv4Reply {
    std::uint32_t rtt_ms = 0;
    std::uint8_t ttl = 0;
    std::uint16_t data_size = 0;
    platform::IpAddress address; // the replying address
};

struct Ipv6Reply {
    std::uint32_t rtt_ms = 0;
    platform::IpAddress address; // the destination that was pinged
    std::uint16_t data_size = 32;
};

// A lost or refused echo: the reply's status (11010: timed out) or the send call's error code.
struct EchoFailure {
    std::uint32_t status = 0;
};

using EchoOutcome = std::variant<Ipv4Reply, Ipv6Reply, EchoFailure>;

// Sends one echo request (32 bytes of 'Q', 1000 ms time-out) and returns its outcome.
EchoOutcome icmp_echo(EchoState& state);

// The line of one outcome, without host prefix and line break: "Reply from 10.0.0.1: bytes=32
// time=12ms TTL=64", "Request timed out." or "ICMP error 11003".
std::string echo_line(const EchoOutcome& outcome);

// The sample of one outcome in milliseconds: 0.5 for a reply of 0 ms, none for a failure.
std::optional<double> echo_sample(const EchoOutcome& outcome);

// The address a destination is pinged at: its first IPv4 address, else its first address.
std::optional<platform::IpAddress> ping_address(const std::vector<platform::IpAddress>& addresses);

// Resolves `host` and pings it once a second on `lane` until the stop flag is set; returns at
// once, with one line, when it cannot resolve the host or open an ICMP socket. Between cycles
// it sleeps until the next one or until `stopping` is raised by whoever watches the flag
// (ping_scope); without one it looks at the flag itself every 25 ms.
void ping_loop(const std::string& host, unsigned lane, const run::EventSender& sender,
               const run::StopFlag& stop, const platform::WakeSignal* stopping = nullptr);

// Thread body: one destination on lane 1.
void ping_host_job(std::string host, run::EventSender sender, const run::StopFlag& stop,
                   const platform::WakeSignal* stopping = nullptr);

// Thread body: the default gateway, by its canonical text, on lane 2.
void ping_gateway_job(platform::IpAddress gateway, run::EventSender sender,
                      const run::StopFlag& stop, const platform::WakeSignal* stopping = nullptr);

// Pings every host and the gateway (or says that there is none) on threads of their own and
// returns when all of them have ended.
void ping_scope(const std::vector<std::string>& hosts, const run::EventSender& sender,
                const run::StopFlag& stop, const std::optional<platform::IpAddress>& gateway);

// One "Ping destination : {}\n" line per host, joined without separator.
std::string ping_destination_lines(const std::vector<std::string>& hosts);

// The ping part of a ping run, after its DNS lookups: the header on lane 0; with `public_info`
// a hold until 5 s after `run_start` (a stop meanwhile ends the run here); then ping_scope with
// the run's distinct hosts and the default gateway of the Local Network section.
void run_ping(const run::RunConfig& config, const std::vector<std::string>& hosts,
              std::chrono::steady_clock::time_point run_start,
              const std::optional<platform::IpAddress>& gateway, const run::EventSender& sender,
              const run::StopFlag& stop);

} // namespace orlavin::diagnostics
