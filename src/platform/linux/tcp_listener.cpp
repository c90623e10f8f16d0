#include "platform/tcp_listener.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/os_error.hpp"

namespace orlavin::platform {

TcpListener listen_tcp_any(std::uint16_t port, ListenFailure& failure) {
    auto fail_with = [&](int code) {
        failure.code = std::error_code(code, std::generic_category());
        failure.text = os_error_text(code);
        return TcpListener();
    };
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail_with(errno);
    }
    UniqueFd owned(fd);
    // SO_REUSEADDR lets a restart bind while old connections sit in TIME_WAIT; SO_REUSEPORT is
    // left off on purpose, since it would let a second instance share the port silently.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Accepted sockets inherit this; without it keep-alive answers wait for delayed ACKs.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail_with(errno);
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        return fail_with(errno);
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail_with(errno);
    }
    return TcpListener(std::move(owned), ntohs(address.sin_port));
}

namespace {

int wait_for(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd entry{fd, events, 0};
    while (true) {
        const int rc = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc <= 0) {
            return rc;
        }
        // A hang-up still counts as readable: the read that follows sees the end.
        return (entry.revents & (events | POLLHUP | POLLERR)) != 0 ? 1 : -1;
    }
}

std::string address_text(const sockaddr_storage& address, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    return text;
}

} // namespace

int TcpConnection::wait_readable(std::chrono::milliseconds timeout) const {
    return wait_for(fd_.get(), POLLIN, timeout);
}

bool TcpConnection::wait_writable(std::chrono::milliseconds timeout) const {
    return wait_for(fd_.get(), POLLOUT, timeout) > 0;
}

long TcpConnection::receive(char* data, std::size_t size) {
    while (true) {
        const ssize_t n = ::recv(fd_.get(), data, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return static_cast<long>(n);
    }
}

long TcpConnection::send(const char* data, std::size_t size) {
    while (true) {
        const ssize_t n = ::send(fd_.get(), data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return static_cast<long>(n);
    }
}

void TcpConnection::set_timeouts(std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void TcpConnection::shutdown() {
    ::shutdown(fd_.get(), SHUT_RDWR);
}

namespace {

// The address that `query` (getpeername or getsockname) gives for the socket.
void socket_address(int fd, int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    port = -1;
    if (query(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        ip = address_text(address, port);
    }
}

} // namespace

void TcpConnection::peer_address(std::string& ip, int& port) const {
    socket_address(fd_.get(), ::getpeername, ip, port);
}

void TcpConnection::local_address(std::string& ip, int& port) const {
    socket_address(fd_.get(), ::getsockname, ip, port);
}

std::optional<TcpConnection> accept_for(const TcpListener& listener,
                                        std::chrono::milliseconds timeout, int& error) {
    error = 0;
    const int ready = wait_for(listener.fd(), POLLIN, timeout);
    if (ready == 0) {
        return std::nullopt;
    }
    if (ready < 0) {
        error = errno != 0 ? errno : EBADF;
        return std::nullopt;
    }
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case EINTR:
        case EAGAIN:
        case ECONNABORTED:
        case EPROTO:
            return std::nullopt;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            // Out of descriptors or memory for a moment: the connection stays queued, so give
            // the others time to close instead of spinning on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return std::nullopt;
        default:
            error = errno;
            return std::nullopt;
        }
    }
    return TcpConnection(UniqueFd(fd));
}

std::string host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name) != 0) {
        return {};
    }
    name[HOST_NAME_MAX] = '\0';
    return name;
}

} // namespace orlavin::platform
