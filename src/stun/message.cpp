/*
 * Builds STUN Binding requests and checks the datagrams that come back, working on big-endian
 * bytes in memory without any I/O. The parser tests the source, size, type, cookie, transaction id
 * and length before it walks the attributes and fills one slot per known address type. One failed
 * test refuses the whole datagram. The read helpers do not check bounds, so their callers test the
 * size first.
 */
#include <algorithm>

#include "stun/stun.hpp"

namespace orlavin::stun {

namespace {

constexpr std::uint16_t binding_request_type = 0x0001;
constexpr std::uint16_t binding_success_type = 0x0101;
constexpr std::size_t header_size = 20;

constexpr std::uint16_t attr_mapped_address = 0x0001;
constexpr std::uint16_t attr_change_request = 0x0003;
constexpr std::uint16_t attr_xor_mapped_address = 0x0020;
constexpr std::uint16_t attr_response_origin = 0x802B;
constexpr std::uint16_t attr_other_address = 0x802C;

std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 |
           static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 3]);
}

void append16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void append32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    append16(out, static_cast<std::uint16_t>(value >> 16));
    append16(out, static_cast<std::uint16_t>(value));
}

// An IPv4 address attribute: 8 bytes, family 0x01 (the first byte is not looked at) and a
// port that is not 0 once decoded.
std::optional<SocketAddress> decode_address(std::span<const std::uint8_t> value, bool xored) {
    if (value.size() != 8 || value[1] != 0x01) {
        return std::nullopt;
    }
    std::uint16_t port = read16(value, 2);
    std::uint32_t address = read32(value, 4);
    if (xored) {
        // The port is XORed with the cookie's upper half, 0x2112: 0x3326 on the wire becomes
        // 0x1234, and 0x2112 becomes 0, which the test below refuses.
        port ^= static_cast<std::uint16_t>(magic_cookie >> 16);
        address ^= magic_cookie;
    }
    if (port == 0) {
        return std::nullopt;
    }
    return SocketAddress{IpAddress::v4(address), port};
}

} // namespace

std::vector<std::uint8_t> binding_request(const TransactionId& id, std::uint32_t change_flags) {
    std::vector<std::uint8_t> request;
    request.reserve(28);
    append16(request, binding_request_type);
    // The length field leaves out the 20-byte header; 8 is the attribute's own 4-byte header plus
    // its 4-byte value.
    append16(request, change_flags != 0 ? 8 : 0);
    append32(request, magic_cookie);
    request.insert(request.end(), id.begin(), id.end());
    if (change_flags != 0) {
        append16(request, attr_change_request);
        append16(request, 4);
        append32(request, change_flags);
    }
    return request;
}

StunReply parse_binding_response(std::span<const std::uint8_t> datagram,
                                 const SocketAddress& source, const SocketAddress& expected_source,
                                 const TransactionId& id) {
    // A request with change flags expects its answer from another endpoint than it was sent to, so
    // this match is what shows that the server really answered from there.
    if (source != expected_source) {
        return std::nullopt;
    }
    const std::size_t size = datagram.size();
    if (size < header_size) {
        return std::nullopt;
    }
    if (read16(datagram, 0) != binding_success_type || read32(datagram, 4) != magic_cookie ||
        !std::equal(id.begin(), id.end(), datagram.begin() + 8)) {
        return std::nullopt;
    }
    const std::size_t length = read16(datagram, 2);
    // The length must fit exactly: a 32-byte datagram has to say 12. Cut datagrams and trailing
    // bytes are both refused.
    if (length % 4 != 0 || length != size - header_size) {
        return std::nullopt;
    }

    std::optional<SocketAddress> mapped;
    std::optional<SocketAddress> xor_mapped;
    std::optional<SocketAddress> response_origin;
    std::optional<SocketAddress> other_address;
    std::size_t offset = header_size;
    while (offset < size) {
        const std::size_t left = size - offset;
        if (left < 4) {
            return std::nullopt;
        }
        const std::uint16_t type = read16(datagram, offset);
        const std::size_t value_length = read16(datagram, offset + 2);
        // Values are padded to a multiple of 4: one of 5 bytes takes up 8, so the next attribute
        // starts 12 bytes after this one. The value span below still gets the 5.
        const std::size_t padded = (value_length + 3) & ~std::size_t{3};
        if (value_length > left - 4 || padded > left - 4) {
            return std::nullopt;
        }
        const auto value = datagram.subspan(offset + 4, value_length);
        std::optional<SocketAddress>* slot = nullptr;
        switch (type) {
        case attr_mapped_address:
            slot = &mapped;
            break;
        case attr_xor_mapped_address:
            slot = &xor_mapped;
            break;
        case attr_response_origin:
            slot = &response_origin;
            break;
        case attr_other_address:
            slot = &other_address;
            break;
        default:
            break;
        }
        // Types without a slot are stepped over. A known type that does not decode, such as an
        // IPv6 address with its longer value, refuses the datagram even when another address was
        // good. A repeated type replaces the earlier value.
        if (slot != nullptr) {
            auto decoded = decode_address(value, type == attr_xor_mapped_address);
            if (!decoded) {
                return std::nullopt;
            }
            *slot = decoded;
        }
        offset += 4 + padded;
    }

    if (!xor_mapped && !mapped) {
        return std::nullopt;
    }
    // A stated origin must agree with where the datagram came from; when the attribute is absent
    // there is nothing to compare.
    if (response_origin && *response_origin != source) {
        return std::nullopt;
    }
    return StunAnswer{source, xor_mapped ? *xor_mapped : *mapped, other_address, response_origin};
}

} // namespace orlavin::stun
