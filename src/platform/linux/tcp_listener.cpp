#include "platform/tcp_listener.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/os_error.hpp"

namespace orlavin::platform {

TcpListener::~TcpListener() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

TcpListener::TcpListener(TcpListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        port_ = other.port_;
    }
    return *this;
}

int TcpListener::release() {
    return std::exchange(fd_, -1);
}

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
    TcpListener listener(fd, port);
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
    return TcpListener(listener.release(), ntohs(address.sin_port));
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
