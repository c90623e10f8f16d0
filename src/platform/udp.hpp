#pragma once
// UDP sockets for the STUN transactions: bind, connect (only to learn the route's local
// address), the local address, sendto and recvfrom with a receive time-out. Errors are the
// operating system's text in the program's "(os error N)" form.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/ip_address.hpp"
#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

namespace orlavin::platform {

// One received datagram: its source and its length. `truncated` is set when it was longer
// than the buffer (only the buffer's worth was kept).
struct ReceivedDatagram {
    SocketAddress source;
    std::size_t size = 0;
    bool truncated = false;
};

// What the STUN code sends and receives through; UdpSocket is the real one.
class DatagramSocket {
public:
    virtual ~DatagramSocket() = default;

    virtual Status send_to(std::span<const std::uint8_t> bytes, const SocketAddress& to) = 0;
    // The next datagram; nothing when the receive time-out passed without one.
    virtual Result<std::optional<ReceivedDatagram>>
    receive_from(std::span<std::uint8_t> buffer) = 0;
};

class UdpSocket final : public DatagramSocket {
public:
    // A socket of the address's family bound to it (port 0: an ephemeral port).
    static Result<UdpSocket> bind(const SocketAddress& local);

    UdpSocket(UdpSocket&& other) noexcept = default;
    UdpSocket& operator=(UdpSocket&& other) noexcept = default;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket() override = default;

    // Fixes the peer; for UDP this sends nothing but picks the route and its local address.
    Status connect(const SocketAddress& remote);
    Result<SocketAddress> local_address() const;
    // How long one receive_from waits at most (SO_RCVTIMEO).
    Status set_receive_timeout(std::chrono::milliseconds timeout);

    Status send_to(std::span<const std::uint8_t> bytes, const SocketAddress& to) override;
    Result<std::optional<ReceivedDatagram>> receive_from(std::span<std::uint8_t> buffer) override;

private:
    explicit UdpSocket(int fd) : fd_(fd) {}

    UniqueFd fd_;
};

} // namespace orlavin::platform
