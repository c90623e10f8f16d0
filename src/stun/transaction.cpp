#include <chrono>
#include <utility>

#include "platform/random.hpp"
#include "platform/resolver.hpp"
#include "stun/stun.hpp"

namespace orlavin::stun {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds attempt_waits[] = {500ms, 1000ms, 2000ms};
constexpr std::size_t receive_buffer_size = 4096;

struct Range {
    std::uint32_t base;
    unsigned prefix;
};

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// Special-purpose ranges: this network, private, shared, loopback, link-local, IETF protocol
// assignments, documentation, 6to4 relay, benchmarking.
constexpr Range non_public_ranges[] = {
    {v4(0, 0, 0, 0), 8},      {v4(10, 0, 0, 0), 8},     {v4(100, 64, 0, 0), 10},
    {v4(127, 0, 0, 0), 8},    {v4(169, 254, 0, 0), 16}, {v4(172, 16, 0, 0), 12},
    {v4(192, 0, 0, 0), 24},   {v4(192, 0, 2, 0), 24},   {v4(192, 88, 99, 0), 24},
    {v4(192, 168, 0, 0), 16}, {v4(198, 18, 0, 0), 15},  {v4(198, 51, 100, 0), 24},
    {v4(203, 0, 113, 0), 24},
};

bool in_range(std::uint32_t address, const Range& range) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
    return (address & mask) == range.base;
}

void send_line(TransactionContext& context, std::string text) {
    run::send_output(context.sender, run::lane_first, std::move(text));
}

} // namespace

StunReply stun_transaction(TransactionContext& context, const SocketAddress& destination,
                           const SocketAddress& expected_source, std::uint32_t change_flags,
                           std::string_view label) {
    TransactionId id{};
    platform::random_bytes(id);
    const std::vector<std::uint8_t> request = binding_request(id, change_flags);
    send_line(context, "\n" + std::string(label) + "\n> STUN binding request to " +
                           destination.to_string() + " (change=" + std::to_string(change_flags) +
                           ")\n");

    std::array<std::uint8_t, receive_buffer_size> buffer{};
    for (const auto wait : attempt_waits) {
        if (run::stopped(context.stop)) {
            return std::nullopt;
        }
        if (auto sent = context.socket.send_to(request, destination); !sent) {
            send_line(context, "[" + sent.error() + "]\n");
            return std::nullopt;
        }
        const auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline && !run::stopped(context.stop)) {
            auto received = context.socket.receive_from(buffer);
            if (!received) {
                send_line(context, "[" + received.error() + "]\n");
                return std::nullopt;
            }
            if (!received->has_value() || (*received)->truncated) {
                continue;
            }
            const platform::ReceivedDatagram& datagram = **received;
            StunReply answer =
                parse_binding_response(std::span<const std::uint8_t>(buffer.data(), datagram.size),
                                       datagram.source, expected_source, id);
            if (!answer) {
                continue;
            }
            send_line(context, "Response from " + answer->source.to_string() +
                                   "\nMapped address : " + answer->mapped.to_string() + "\n");
            if (answer->other_address) {
                send_line(context, "OTHER-ADDRESS : " + answer->other_address->to_string() + "\n");
            }
            return answer;
        }
        send_line(context, "No matching response.\n");
    }
    return std::nullopt;
}

bool is_public_ipv4(const SocketAddress& address) {
    if (!address.ip.is_v4() || address.port == 0) {
        return false;
    }
    const std::uint32_t value = address.ip.v4_value();
    if (value >= v4(224, 0, 0, 0)) {
        return false;
    }
    for (const Range& range : non_public_ranges) {
        if (in_range(value, range)) {
            return false;
        }
    }
    return true;
}

bool is_usable_stun_address(const SocketAddress& address, bool lab) {
    if (!lab) {
        return is_public_ipv4(address);
    }
    if (!address.ip.is_v4() || address.port == 0) {
        return false;
    }
    const std::uint32_t value = address.ip.v4_value();
    return !in_range(value, non_public_ranges[0]) && value < v4(224, 0, 0, 0);
}

void resolve_stun_server_thread(std::string host, std::uint16_t port,
                                platform::Sender<std::optional<SocketAddress>> reply, bool lab) {
    std::optional<SocketAddress> chosen;
    if (auto addresses = platform::resolve_host(host)) {
        for (const IpAddress& address : *addresses) {
            const SocketAddress endpoint{address, port};
            if (is_usable_stun_address(endpoint, lab)) {
                chosen = endpoint;
                break;
            }
        }
    }
    reply.send(chosen);
}

} // namespace orlavin::stun
