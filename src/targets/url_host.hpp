#pragma once
// The few pieces of WHATWG URL parsing that the destination field needs, inside the targets
// module only: the authority of a URL with a non-special scheme ("orlavin://..."), and the host
// parser of special schemes (percent-decoding, UTS #46 through ICU, the IPv4 number forms).
// Texts are UTF-8 bytes; an invalid sequence counts as U+FFFD, which no host may hold.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ip_address.hpp"

namespace orlavin::targets::url {

// What the authority of "orlavin://" + text gives: path, query and fragment are dropped.
struct Authority {
    bool has_username = false; // a non-empty user name
    bool has_password = false; // a ':' in the user info, even with nothing after it
    // An opaque host as written (percent-encoding and case kept; empty when the URL has none),
    // or an IPv6 literal as "[" canonical text "]" with its address in `ipv6`.
    std::string host;
    std::optional<platform::IpAddress> ipv6;
    std::optional<std::uint16_t> port; // an explicit port, 0 included
};

// Parses "orlavin://" + `text` as the URL parser does; nullopt where the parser fails.
std::optional<Authority> parse_authority(std::string_view text);

// What the host parser gives: a lower-case ASCII domain or an IPv4 address in dotted decimal.
struct Host {
    std::string text;
    // A valid domain whose ASCII form is longer than 253 bytes; `text` is then left empty
    // (such a name is never accepted, and encoding it can take long).
    bool too_long = false;

    bool operator==(const Host&) const = default;
};

// The host parser for special schemes on a non-empty opaque host text; nullopt where it fails.
std::optional<Host> parse_host(std::string text);

// The IPv4 parser (decimal, octal and hex parts, 1-4 of them) as a 32-bit value.
std::optional<std::uint32_t> parse_ipv4_number_form(std::string_view text);

} // namespace orlavin::targets::url
