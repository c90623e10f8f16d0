#include "platform/udp.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/os_error.hpp"

namespace orlavin::platform {

namespace {

struct NativeAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

NativeAddress to_native(const SocketAddress& address) {
    NativeAddress native;
    if (address.ip.is_v4()) {
        auto* in = reinterpret_cast<sockaddr_in*>(&native.storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(address.port);
        in->sin_addr.s_addr = htonl(address.ip.v4_value());
        native.length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&native.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address.port);
        std::memcpy(&in6->sin6_addr, address.ip.bytes.data(), 16);
        native.length = sizeof(sockaddr_in6);
    }
    return native;
}

std::optional<SocketAddress> from_native(const sockaddr_storage& storage) {
    if (storage.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        return SocketAddress{IpAddress::v4(ntohl(in->sin_addr.s_addr)), ntohs(in->sin_port)};
    }
    if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &in6->sin6_addr, 16);
        return SocketAddress{IpAddress::v6(bytes), ntohs(in6->sin6_port)};
    }
    return std::nullopt;
}

} // namespace

Result<UdpSocket> UdpSocket::bind(const SocketAddress& local) {
    const int family = local.ip.is_v4() ? AF_INET : AF_INET6;
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        return fail(last_os_error());
    }
    UdpSocket socket(fd);
    const NativeAddress native = to_native(local);
    if (::bind(fd, native.get(), native.length) != 0) {
        return fail(last_os_error());
    }
    return socket;
}

Status UdpSocket::connect(const SocketAddress& remote) {
    const NativeAddress native = to_native(remote);
    if (::connect(fd_.get(), native.get(), native.length) != 0) {
        return fail(last_os_error());
    }
    return {};
}

Result<SocketAddress> UdpSocket::local_address() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return fail(last_os_error());
    }
    auto address = from_native(storage);
    if (!address) {
        return fail(os_error_text(EAFNOSUPPORT));
    }
    return *address;
}

Status UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        return fail(last_os_error());
    }
    return {};
}

Status UdpSocket::send_to(std::span<const std::uint8_t> bytes, const SocketAddress& to) {
    const NativeAddress native = to_native(to);
    while (true) {
        const ssize_t sent = ::sendto(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                      native.get(), native.length);
        if (sent >= 0) {
            return {};
        }
        if (errno != EINTR) {
            return fail(last_os_error());
        }
    }
}

Result<std::optional<ReceivedDatagram>> UdpSocket::receive_from(std::span<std::uint8_t> buffer) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    // MSG_TRUNC makes the kernel report the datagram's real length even when it was cut.
    const ssize_t got = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&storage), &length);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return std::optional<ReceivedDatagram>{};
        }
        return fail(last_os_error());
    }
    auto source = from_native(storage);
    if (!source) {
        // A datagram without an IP source cannot come on a UDP socket; treat it as none.
        return std::optional<ReceivedDatagram>{};
    }
    ReceivedDatagram datagram;
    datagram.source = *source;
    datagram.truncated = static_cast<std::size_t>(got) > buffer.size();
    datagram.size = datagram.truncated ? buffer.size() : static_cast<std::size_t>(got);
    return std::optional<ReceivedDatagram>{datagram};
}

} // namespace orlavin::platform
