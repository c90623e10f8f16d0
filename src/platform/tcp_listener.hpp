#pragma once
// Listening TCP sockets for the LAN web server, bound by us so that "address in use" is told
// apart and a second instance never shares the port. Any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace orlavin::platform {

// An owned listening socket; closed when dropped unless released.
class TcpListener {
public:
    TcpListener() = default;
    TcpListener(UniqueFd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}

    int fd() const { return fd_.get(); }
    std::uint16_t port() const { return port_; }

private:
    UniqueFd fd_;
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

// One accepted connection; closed when dropped.
class TcpConnection {
public:
    TcpConnection() = default;
    explicit TcpConnection(UniqueFd fd) : fd_(std::move(fd)) {}

    int fd() const { return fd_.get(); }
    // 1 when data (or the peer's end) can be read, 0 on time-out, -1 on an error.
    int wait_readable(std::chrono::milliseconds timeout) const;
    bool wait_writable(std::chrono::milliseconds timeout) const;
    // recv and send with EINTR retried; send never raises SIGPIPE. -1 on an error.
    long receive(char* data, std::size_t size);
    long send(const char* data, std::size_t size);
    // Time limits for blocking reads and writes, for layers (TLS) that do their own.
    void set_timeouts(std::chrono::milliseconds timeout);
    // Ends both directions, waking any thread blocked on the connection.
    void shutdown();
    // The peer's and our own address as text and port.
    void peer_address(std::string& ip, int& port) const;
    void local_address(std::string& ip, int& port) const;

private:
    UniqueFd fd_;
};

// Waits up to `timeout` for one connection on the listener. Nothing on time-out and on
// passing failures (a signal, a connection reset before it was taken, descriptors running
// out for a moment); `error` holds errno when the listener itself failed.
std::optional<TcpConnection> accept_for(const TcpListener& listener,
                                        std::chrono::milliseconds timeout, int& error);

// The machine's host name (gethostname); empty when it cannot be read.
std::string host_name();

} // namespace orlavin::platform
