#pragma once
// Destination and TCP-port parsing: turns the two free-text fields of a run into the
// validated, de-duplicated target list. Pure functions, callable from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace orlavin::targets {

// One destination of a run: an IP literal or a lower-case host name, and one TCP port.
struct Target {
    std::string host;
    std::uint16_t port = 0;

    bool operator==(const Target&) const = default;
};

// Distinct ports 1-65535 in order of first appearance, or the first item's error text.
platform::Result<std::vector<std::uint16_t>> parse_tcp_ports(std::string_view text);

// The distinct (host, port) pairs of the destination text; entries without their own port get
// every one of `default_ports`. The first bad entry's error text replaces the whole result.
platform::Result<std::vector<Target>>
parse_destinations(std::string_view text, std::span<const std::uint16_t> default_ports);

// Length in bytes of the Unicode White_Space character that `text` begins with, or 0.
std::size_t white_space_prefix(std::string_view text);

// `text` without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text);

} // namespace orlavin::targets
