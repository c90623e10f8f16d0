#pragma once
// A scripted STUN server for the tests: four UDP sockets on loopback stand for the primary
// and alternate address and port (127.0.0.1 and 127.0.0.2, ports P and A). It plays a NAT's
// mapping behaviour by the mapped endpoint it reports for each destination, its filtering
// behaviour by which CHANGE-REQUESTs it answers, and can lose chosen requests.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp.hpp"
#include "stun/stun.hpp"

namespace orlavin::test {

using platform::IpAddress;
using platform::SocketAddress;

// The four sockets, by the address they are bound to.
enum class Role : std::size_t {
    Primary = 0, // 127.0.0.1:P
    AltPort = 1, // 127.0.0.1:A
    AltIp = 2,   // 127.0.0.2:P
    Alt = 3,     // 127.0.0.2:A
};

enum class Behavior { EndpointIndependent, AddressDependent, AddressAndPortDependent };

struct StunRequest {
    Role role;                // the socket it arrived on
    std::uint32_t change = 0; // CHANGE-REQUEST flags
    unsigned number = 0;      // 1 for the first request on this socket, and so on
    SocketAddress client;
};

struct ResponderScript {
    // The mapped endpoint reported for a request arriving on a socket.
    std::function<SocketAddress(const StunRequest&)> mapped;
    Behavior filtering = Behavior::EndpointIndependent;
    // The OTHER-ADDRESS to advertise (the alternate address and port); none to omit it.
    std::optional<Role> other_address = Role::Alt;
    // True to lose the request.
    std::function<bool(const StunRequest&)> lose;
    // Called for every request before it is answered or lost.
    std::function<void(const StunRequest&)> on_request;
};

// A NAT's public endpoint after a mapping behaviour: one port for every destination, one per
// destination address, or one per destination address and port.
inline std::function<SocketAddress(const StunRequest&)> nat_mapping(Behavior behavior) {
    return [behavior](const StunRequest& request) {
        const auto role = static_cast<std::uint16_t>(request.role);
        const bool alt_ip = request.role == Role::AltIp || request.role == Role::Alt;
        std::uint16_t port = 40000;
        if (behavior == Behavior::AddressDependent) {
            port += alt_ip ? 1 : 0;
        } else if (behavior == Behavior::AddressAndPortDependent) {
            port += role;
        }
        return SocketAddress{IpAddress::v4(0xCB007105), port}; // 203.0.113.5
    };
}

// No NAT at all: the client's own endpoint.
inline SocketAddress no_nat(const StunRequest& request) {
    return request.client;
}

class StunResponder {
public:
    explicit StunResponder(ResponderScript script) : script_(std::move(script)) {
        if (!script_.mapped) {
            script_.mapped = nat_mapping(Behavior::EndpointIndependent);
        }
        bind_all();
        for (std::size_t i = 0; i < sockets_.size(); ++i) {
            threads_.emplace_back([this, i] { serve(static_cast<Role>(i)); });
        }
    }
    ~StunResponder() {
        done_ = true;
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    StunResponder(const StunResponder&) = delete;
    StunResponder& operator=(const StunResponder&) = delete;

    SocketAddress address(Role role) const { return addresses_[static_cast<std::size_t>(role)]; }
    // The entry for the server list: "127.0.0.1:P".
    std::string server_entry() const { return address(Role::Primary).to_string(); }
    unsigned requests(Role role) const {
        std::lock_guard lock(mutex_);
        return counts_[static_cast<std::size_t>(role)];
    }

private:
    void bind_all() {
        const IpAddress first = IpAddress::v4(0x7F000001);
        const IpAddress second = IpAddress::v4(0x7F000002);
        // P and A come free on 127.0.0.1; the same ports on 127.0.0.2 are almost always free
        // too, and another pair is tried when they are not.
        for (int tries = 0; tries < 50; ++tries) {
            auto primary = platform::UdpSocket::bind({first, 0});
            auto alt_port = platform::UdpSocket::bind({first, 0});
            if (!primary || !alt_port) {
                continue;
            }
            const std::uint16_t p = primary->local_address()->port;
            const std::uint16_t a = alt_port->local_address()->port;
            auto alt_ip = platform::UdpSocket::bind({second, p});
            auto alt = platform::UdpSocket::bind({second, a});
            if (!alt_ip || !alt) {
                continue;
            }
            addresses_ = {SocketAddress{first, p}, SocketAddress{first, a},
                          SocketAddress{second, p}, SocketAddress{second, a}};
            sockets_.push_back(std::move(primary).value());
            sockets_.push_back(std::move(alt_port).value());
            sockets_.push_back(std::move(alt_ip).value());
            sockets_.push_back(std::move(alt).value());
            for (auto& socket : sockets_) {
                (void)socket.set_receive_timeout(std::chrono::milliseconds(10));
            }
            return;
        }
        std::abort();
    }

    void serve(Role role) {
        std::array<std::uint8_t, 2048> buffer{};
        auto& socket = sockets_[static_cast<std::size_t>(role)];
        while (!done_) {
            auto received = socket.receive_from(buffer);
            if (!received || !received->has_value()) {
                continue;
            }
            const auto& datagram = **received;
            handle(role, std::span<const std::uint8_t>(buffer.data(), datagram.size),
                   datagram.source);
        }
    }

    static std::uint32_t read32(std::span<const std::uint8_t> b, std::size_t at) {
        return static_cast<std::uint32_t>(b[at]) << 24 |
               static_cast<std::uint32_t>(b[at + 1]) << 16 |
               static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
    }

    void handle(Role role, std::span<const std::uint8_t> request, const SocketAddress& client) {
        if (request.size() < 20 || request[0] != 0 || request[1] != 1 ||
            read32(request, 4) != stun::magic_cookie) {
            return;
        }
        StunRequest seen{role, 0, 0, client};
        if (request.size() >= 28 && request[20] == 0 && request[21] == 3) {
            seen.change = read32(request, 24);
        }
        {
            std::lock_guard lock(mutex_);
            seen.number = ++counts_[static_cast<std::size_t>(role)];
        }
        if (script_.on_request) {
            script_.on_request(seen);
        }
        if (script_.lose && script_.lose(seen)) {
            return;
        }
        // Which socket answers: the same one, or the one the CHANGE-REQUEST names. A NAT that
        // filters would drop the answer, so the responder does not send it.
        Role from = role;
        const bool ip = (seen.change & stun::change_ip_and_port) == stun::change_ip_and_port;
        const bool port = (seen.change & stun::change_port) != 0;
        if (ip) {
            if (script_.filtering != Behavior::EndpointIndependent) {
                return;
            }
            from = flip_port(flip_ip(role));
        } else if (port) {
            if (script_.filtering == Behavior::AddressAndPortDependent) {
                return;
            }
            from = flip_port(role);
        }
        const SocketAddress origin = address(from);
        std::vector<std::uint8_t> reply = {0x01, 0x01, 0x00, 0x00};
        reply.insert(reply.end(), request.begin() + 4, request.begin() + 20);
        append_address(reply, 0x0020, script_.mapped(seen), true);
        if (script_.other_address) {
            append_address(reply, 0x802C, address(*script_.other_address), false);
        }
        append_address(reply, 0x802B, origin, false);
        reply[3] = static_cast<std::uint8_t>(reply.size() - 20);
        (void)sockets_[static_cast<std::size_t>(from)].send_to(reply, client);
    }

    static Role flip_ip(Role role) { return static_cast<Role>(static_cast<std::size_t>(role) ^ 2); }
    static Role flip_port(Role role) {
        return static_cast<Role>(static_cast<std::size_t>(role) ^ 1);
    }

    static void append_address(std::vector<std::uint8_t>& out, std::uint16_t type,
                               const SocketAddress& address, bool xored) {
        std::uint16_t port = address.port;
        std::uint32_t ip = address.ip.v4_value();
        if (xored) {
            port ^= 0x2112;
            ip ^= stun::magic_cookie;
        }
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(type >> 8),
                                      static_cast<std::uint8_t>(type),
                                      0,
                                      8,
                                      0,
                                      1,
                                      static_cast<std::uint8_t>(port >> 8),
                                      static_cast<std::uint8_t>(port),
                                      static_cast<std::uint8_t>(ip >> 24),
                                      static_cast<std::uint8_t>(ip >> 16),
                                      static_cast<std::uint8_t>(ip >> 8),
                                      static_cast<std::uint8_t>(ip)};
        out.insert(out.end(), std::begin(bytes), std::end(bytes));
    }

    ResponderScript script_;
    std::vector<platform::UdpSocket> sockets_;
    std::array<SocketAddress, 4> addresses_{};
    std::vector<std::thread> threads_;
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    std::array<unsigned, 4> counts_{};
};

} // namespace orlavin::test
