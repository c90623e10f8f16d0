/*
 * Measures how fast the STUN parser handles one well-formed binding response, built once outside
 * the timed loop.
 */
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "stun/stun.hpp"

namespace {

using orlavin::platform::IpAddress;
using orlavin::platform::SocketAddress;

// A typical RFC 5780 answer: XOR-MAPPED-ADDRESS, OTHER-ADDRESS, RESPONSE-ORIGIN, SOFTWARE.
std::vector<std::uint8_t> typical_response(const orlavin::stun::TransactionId& id) {
    // The length bytes 0x00, 0x34 say 52, the size of `body`: three attributes of 12 bytes and one
    // of 16. They have to be changed together with it.
    std::vector<std::uint8_t> bytes = {0x01, 0x01, 0x00, 0x34, 0x21, 0x12, 0xa4, 0x42};
    bytes.insert(bytes.end(), id.begin(), id.end());
    const std::uint8_t body[] = {
        0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43, // XOR-MAPPED
        0x80, 0x2c, 0x00, 0x08, 0x00, 0x01, 0x0d, 0x97, 0xc6, 0x33, 0x64, 0x08, // OTHER
        0x80, 0x2b, 0x00, 0x08, 0x00, 0x01, 0x0d, 0x96, 0xc6, 0x33, 0x64, 0x07, // ORIGIN
        0x80, 0x22, 0x00, 0x0b, 't',  'e',  's',  't',  ' ',  'v',  'e',  'c',  // SOFTWARE
        't',  'o',  'r',  0x00,
    };
    bytes.insert(bytes.end(), std::begin(body), std::end(body));
    return bytes;
}

void BM_ParseBindingResponse(benchmark::State& state) {
    const orlavin::stun::TransactionId id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<std::uint8_t> datagram = typical_response(id);
    // The same endpoint as the RESPONSE-ORIGIN row (0x0d96 is 3478); a different source would get
    // the sample rejected.
    const SocketAddress source{IpAddress::v4(0xC6336407), 3478}; // 198.51.100.7
    // Parsed once before timing, so that a rejected sample ends in an error instead of a fast
    // figure for the rejection path.
    if (!orlavin::stun::parse_binding_response(datagram, source, source, id)) {
        state.SkipWithError("the sample response is not accepted");
        return;
    }
    for (auto _ : state) {
        auto reply = orlavin::stun::parse_binding_response(datagram, source, source, id);
        benchmark::DoNotOptimize(reply);
    }
    // Each pass parses the whole datagram of 72 bytes, the 20-byte header plus the body.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * datagram.size()));
}
BENCHMARK(BM_ParseBindingResponse);

} // namespace
