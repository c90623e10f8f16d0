#include "web_test_support.hpp"

#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orlavin::test {

web::Dispatch FakeDesktop::dispatch() {
    return [this](const std::string& action, web::Json params) -> platform::Result<web::Json> {
        std::lock_guard lock(mutex);
        calls.emplace_back(action, std::move(params));
        return reply;
    };
}

std::size_t FakeDesktop::call_count() {
    std::lock_guard lock(mutex);
    return calls.size();
}

web::SessionTable::Now ManualClock::now() const {
    return [ticks = ticks] {
        return web::Clock::time_point(web::Clock::duration(ticks->load()));
    };
}

std::vector<std::string> test_allowed_hosts() {
    return web::allowed_hosts_from("Orlavin-PC", test_local_addresses(), {"192.0.2.11"});
}

std::vector<std::string> test_local_addresses() {
    return {"192.0.2.10"};
}

web::WebServerStart start_test_server(web::WebSettings settings, web::Dispatch dispatch,
                                      std::shared_ptr<web::SessionTable> sessions) {
    web::StartOptions options;
    options.allowed_hosts = test_allowed_hosts;
    options.local_addresses = test_local_addresses;
    options.sessions = std::move(sessions);
    return web::start_web_server(settings, std::move(dispatch), false, options);
}

std::string raw_exchange(std::uint16_t port, const std::string& request, int idle_ms) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {};
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        std::size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n =
                ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        char buffer[65536];
        pollfd wait{fd, POLLIN, 0};
        while (::poll(&wait, 1, idle_ms) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

} // namespace orlavin::test

namespace orlavin::test {

std::string RawResponse::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return value;
        }
    }
    return {};
}

RawResponse parse_response(const std::string& bytes) {
    RawResponse response;
    const std::size_t end = bytes.find("\r\n\r\n");
    if (bytes.size() < 12 || end == std::string::npos) {
        return response;
    }
    response.status = std::stoi(bytes.substr(9, 3));
    std::size_t line = bytes.find("\r\n") + 2;
    while (line < end) {
        const std::size_t next = bytes.find("\r\n", line);
        const std::string text = bytes.substr(line, next - line);
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos) {
            std::size_t value = colon + 1;
            while (value < text.size() && text[value] == ' ') {
                ++value;
            }
            response.headers.emplace_back(text.substr(0, colon), text.substr(value));
        }
        line = next + 2;
    }
    std::size_t length = bytes.size() - end - 4;
    const std::string declared = response.header("Content-Length");
    if (!declared.empty()) {
        length = std::min<std::size_t>(length, std::stoull(declared));
    }
    response.body = bytes.substr(end + 4, length);
    return response;
}

RawResponse raw_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::string>& headers, const std::string& body) {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    for (const std::string& header : headers) {
        text += header + "\r\n";
    }
    text += "Connection: close\r\n\r\n" + body;
    return parse_response(raw_exchange(port, text, 2000));
}

bool tls_request_then_reset(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool sent = false;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = context != nullptr ? SSL_new(context) : nullptr;
    if (fd >= 0 && ssl != nullptr &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1) {
        char first = 0;
        // Wait for the answer to begin, so that the reset comes while it is being written.
        sent = SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0 &&
               SSL_read(ssl, &first, 1) == 1;
    }
    // A zero linger time makes the close a reset, so the server's next write fails at once.
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    SSL_free(ssl);
    SSL_CTX_free(context);
    return sent;
}

} // namespace orlavin::test
