#pragma once
// IPv4 and IPv6 addresses as values: strict parsing of the whole text and the canonical text
// (dotted decimal; RFC 5952 for IPv6, an IPv4-mapped address as "::ffff:" and dotted decimal).

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orlavin::platform {

struct IpAddress {
    enum class Family : std::uint8_t { V4, V6 };

    Family family = Family::V4;
    std::array<std::uint8_t, 16> bytes{}; // network order; an IPv4 address uses the first four

    static IpAddress v4(std::uint32_t value);
    static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);

    bool is_v4() const { return family == Family::V4; }
    // The IPv4 address as a number (a.b.c.d = a << 24 | b << 16 | c << 8 | d).
    std::uint32_t v4_value() const;
    std::string to_string() const;

    auto operator<=>(const IpAddress&) const = default;
};

// Four decimal parts of 1-3 digits, each 0-255, no leading zero in a part of several digits.
std::optional<IpAddress> parse_ipv4(std::string_view text);
// The RFC 4291 text form without brackets, zone or prefix, with an optional dotted IPv4 tail.
std::optional<IpAddress> parse_ipv6(std::string_view text);
// Either of the two; the whole text must be the address.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// An address and a port; its text is the address, ':' and the port.
struct SocketAddress {
    IpAddress ip;
    std::uint16_t port = 0;

    std::string to_string() const;

    auto operator<=>(const SocketAddress&) const = default;
};

} // namespace orlavin::platform
