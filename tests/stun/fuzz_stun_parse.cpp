// libFuzzer harness for the STUN response parser: any datagram must be either rejected or
// give IPv4 endpoints with non-zero ports, without reading outside the datagram.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "stun/stun.hpp"

namespace {

using orlavin::platform::IpAddress;
using orlavin::platform::SocketAddress;
using orlavin::stun::StunReply;

void check(const StunReply& reply, const SocketAddress& source) {
    if (!reply) {
        return;
    }
    const auto sound = [](const SocketAddress& a) {
        return a.ip.is_v4() && a.port != 0;
    };
    if (reply->source != source || !sound(reply->mapped) ||
        (reply->other_address && !sound(*reply->other_address)) ||
        (reply->response_origin && *reply->response_origin != source)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    const SocketAddress source{IpAddress::v4(0xC0000232), 3478};

    // Once with a fixed transaction id, once with the datagram's own so that the fuzzer
    // reaches the attribute rules without having to guess twelve bytes.
    orlavin::stun::TransactionId id{};
    check(orlavin::stun::parse_binding_response(datagram, source, source, id), source);
    if (size >= 20) {
        std::copy(data + 8, data + 20, id.begin());
        check(orlavin::stun::parse_binding_response(datagram, source, source, id), source);
    }
    return 0;
}
