#pragma once
// STUN Binding transactions and the IPv4 UDP NAT-type test of a NAT run. Everything here runs
// on the run-worker thread (the server-name resolver on a short thread of its own) and writes
// its transcript as RunEvents.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel.hpp"
#include "platform/config.hpp"
#include "platform/ip_address.hpp"
#include "platform/udp.hpp"
#include "run/run_types.hpp"

namespace orlavin::stun {

using platform::IpAddress;
using platform::SocketAddress;

inline constexpr std::uint32_t magic_cookie = 0x2112A442;
// CHANGE-REQUEST flags.
inline constexpr std::uint32_t change_ip_and_port = 0x06;
inline constexpr std::uint32_t change_port = 0x02;

using TransactionId = std::array<std::uint8_t, 12>;

// An accepted Binding success response. Every endpoint is IPv4.
struct StunAnswer {
    SocketAddress source;
    SocketAddress mapped; // XOR-MAPPED-ADDRESS when present, else MAPPED-ADDRESS
    std::optional<SocketAddress> other_address;
    std::optional<SocketAddress> response_origin;
};

// No answer, or the answer.
using StunReply = std::optional<StunAnswer>;

// The Binding request: 20 bytes, or 28 with a CHANGE-REQUEST when `change_flags` is non-zero.
std::vector<std::uint8_t> binding_request(const TransactionId& id, std::uint32_t change_flags);

// The answer in `datagram` (received from `source`) when it is an acceptable Binding success
// response to request `id` sent to a server expected to answer from `expected_source`.
StunReply parse_binding_response(std::span<const std::uint8_t> datagram,
                                 const SocketAddress& source, const SocketAddress& expected_source,
                                 const TransactionId& id);

// What the transactions against one server share.
struct TransactionContext {
    platform::DatagramSocket& socket; // bound, receive time-out 100 ms, not connected
    const run::StopFlag& stop;
    const run::EventSender& sender;
};

// One Binding transaction of up to three sends (waits of 500, 1000 and 2000 ms), with its
// transcript on lane 1.
StunReply stun_transaction(TransactionContext& context, const SocketAddress& destination,
                           const SocketAddress& expected_source, std::uint32_t change_flags,
                           std::string_view label);

// False for IPv6, port 0, and the special-purpose IPv4 ranges a STUN server cannot be in.
bool is_public_ipv4(const SocketAddress& address);

// The address test of the NAT run: is_public_ipv4, or with the laboratory setting any IPv4
// unicast address with a port (private, loopback, documentation ranges and the like).
bool is_usable_stun_address(const SocketAddress& address, bool lab);

// Resolves a STUN server name and sends the first usable IPv4 endpoint (or nothing).
void resolve_stun_server_thread(std::string host, std::uint16_t port,
                                platform::Sender<std::optional<SocketAddress>> reply,
                                bool lab = platform::config().stun_lab);

enum class NatBehavior : std::uint8_t {
    Unknown = 0,
    EndpointIndependent = 1,
    AddressDependent = 2,
    AddressAndPortDependent = 3,
};

std::string_view behavior_name(NatBehavior behavior);

struct NatResult {
    std::string server;                // "host:port" of the server the result comes from
    std::vector<IpAddress> public_ips; // distinct mapped addresses in order of first sight
    std::optional<SocketAddress> stun_public_endpoint; // Test I's mapped endpoint
    std::optional<SocketAddress> lan_endpoint;         // the test socket's local endpoint
    bool stopped = false;
    NatBehavior mapping = NatBehavior::Unknown;
    NatBehavior filtering = NatBehavior::Unknown;
};

// Which servers the test asks, and whether the laboratory setting is on.
struct NatTestOptions {
    std::vector<std::string> servers = platform::config().stun_servers; // "host:port"
    bool lab = platform::config().stun_lab;
};

// The NAT-type test over the servers in order, its transcript on lane 1.
NatResult run_nat_test(const run::StopFlag& stop, const run::EventSender& sender,
                       const NatTestOptions& options = {});

// The verdict line of the summary.
std::string_view nat_verdict(const NatResult& result);

// The "NAT Test Summary" text.
std::string nat_summary(const NatResult& result);

// The advice to show for a finished test; nothing when it was stopped. `http_public_ip` says
// whether the run's public-IP lookup found an address.
std::optional<std::uint8_t> nat_advice_index(const NatResult& result, bool http_public_ip);

// The advice text of an index 0-6 (empty for any other).
std::string_view nat_advice_text(std::uint8_t index);

} // namespace orlavin::stun
