#pragma once
// Listening TCP sockets for the LAN web server, bound by us so that "address in use" is told
// apart and a second instance never shares the port. Any thread.

#include <cstdint>
#include <string>
#include <system_error>

namespace orlavin::platform {

// An owned listening socket; closed when dropped unless released.
class TcpListener {
public:
    TcpListener() = default;
    TcpListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    ~TcpListener();
    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }
    // Hands the descriptor to a new owner; this object no longer closes it.
    int release();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// What a failed bind or listen reports: the system's error kind and its text.
struct ListenFailure {
    std::error_code code;
    std::string text; // os_error_text of the code
};

// Binds 0.0.0.0 on `port` (0: the system picks one) with SO_REUSEADDR only and TCP_NODELAY,
// and listens. On failure `failure` is filled and the listener is empty (fd -1).
TcpListener listen_tcp_any(std::uint16_t port, ListenFailure& failure);

// The machine's host name (gethostname); empty when it cannot be read.
std::string host_name();

} // namespace orlavin::platform
