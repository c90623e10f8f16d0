#pragma once
// ICMP echo over IPv4 and IPv6: one socket per pinging thread, one blocking echo at a time.
// Failures carry the status numbers the program shows ("ICMP error 11003" and the like).

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "platform/ip_address.hpp"
#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

namespace orlavin::platform {

// Status of an echo that ended without a reply: an ICMP error that answered our request, or
// no answer within the time-out. A send that fails outright reports its errno instead.
namespace icmp_status {
inline constexpr std::uint32_t dest_net_unreachable = 11002;
inline constexpr std::uint32_t dest_host_unreachable = 11003;
inline constexpr std::uint32_t dest_prot_unreachable = 11004;
inline constexpr std::uint32_t dest_port_unreachable = 11005;
inline constexpr std::uint32_t packet_too_big = 11009;
inline constexpr std::uint32_t timed_out = 11010;
inline constexpr std::uint32_t bad_route = 11012;
inline constexpr std::uint32_t ttl_expired_transit = 11013;
inline constexpr std::uint32_t ttl_expired_reassembly = 11014;
inline constexpr std::uint32_t param_problem = 11015;
inline constexpr std::uint32_t source_quench = 11016;
inline constexpr std::uint32_t dest_unreachable = 11040;
inline constexpr std::uint32_t time_exceeded = 11041;
inline constexpr std::uint32_t bad_header = 11042;
inline constexpr std::uint32_t unrecognized_next_header = 11043;
inline constexpr std::uint32_t icmp_error = 11044;
inline constexpr std::uint32_t dest_scope_mismatch = 11045;
// An echo that cannot be sent at all, as to the unspecified address.
inline constexpr std::uint32_t general_failure = 11050;
} // namespace icmp_status

// The status shown for an ICMP error message of the given family, type and code.
std::uint32_t icmp_error_status(IpAddress::Family family, std::uint8_t type, std::uint8_t code);

struct EchoReply {
    std::uint32_t rtt_ms = 0;        // whole milliseconds, rounded down
    std::optional<std::uint8_t> ttl; // IPv4 only
    std::uint16_t data_size = 0;     // bytes after the ICMP header
    IpAddress from;
};

struct EchoFailure {
    std::uint32_t status = 0;
};

using EchoResult = std::variant<EchoReply, EchoFailure>;

class IcmpSocket {
public:
    // Datagram: unprivileged ICMP socket (the group is in net.ipv4.ping_group_range); the kernel
    // picks the identifier. Raw: needs root or CAP_NET_RAW; sees every ICMP packet of the host.
    enum class Kind : std::uint8_t { Datagram, Raw };

    // A datagram socket when the system allows one, else a raw socket; fails with the OS error
    // text when neither may be opened.
    static Result<IcmpSocket> open(IpAddress::Family family);

    IcmpSocket(IcmpSocket&& other) noexcept = default;
    IcmpSocket& operator=(IcmpSocket&& other) noexcept = default;
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;
    ~IcmpSocket() = default;

    Kind kind() const { return kind_; }
    IpAddress::Family family() const { return family_; }

    // Sends one echo request carrying `data` to `destination` (of the socket's family) and waits
    // at most `timeout` for the reply to this very request; one that comes later is a time-out.
    // The unspecified address (0.0.0.0, ::) fails with the general-failure status.
    EchoResult echo(const IpAddress& destination, std::span<const std::uint8_t> data,
                    std::chrono::milliseconds timeout);

private:
    IcmpSocket(int fd, Kind kind, IpAddress::Family family, std::uint16_t id);

    UniqueFd fd_;
    Kind kind_ = Kind::Datagram;
    IpAddress::Family family_ = IpAddress::Family::V4;
    std::uint16_t id_ = 0; // raw sockets only; a datagram socket's comes from the kernel
    std::uint16_t sequence_ = 0;
};

} // namespace orlavin::platform
