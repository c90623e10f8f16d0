#include "web/server.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <openssl/ssl.h>

#include "platform/desktop_os.hpp"
#include "platform/ip_address.hpp"
#include "platform/resolver.hpp"
#include "platform/utf8.hpp"
#include "web/certificate.hpp"

namespace orlavin::web {
namespace {

constexpr std::size_t max_connections = 256; // per listener; more wait to be accepted
constexpr int keep_alive_requests = 1000;    // per connection
constexpr auto keep_alive_timeout = std::chrono::seconds(5);
constexpr auto io_timeout = std::chrono::seconds(5); // one read or write of a request
// How often waiting loops look at the stop flag: the Part's 100 ms for the accept, less for
// idle connections so that a stop reaches them well within it.
constexpr auto accept_slice = std::chrono::milliseconds(100);
constexpr auto idle_slice = std::chrono::milliseconds(20);

// httplib's request parsing and response writing over a connection we accepted ourselves, so
// that our loops decide about keep-alive waits and stops (httplib's own keep-alive wait does
// not look at a stop for up to its whole time-out).
class PlainStream : public httplib::Stream {
public:
    explicit PlainStream(platform::TcpConnection& connection) : connection_(connection) {}

    bool is_readable() const override {
        return offset_ < size_ || connection_.wait_readable(io_timeout) > 0;
    }
    bool is_writable() const override { return connection_.wait_writable(io_timeout); }

    ssize_t read(char* data, std::size_t size) override {
        if (offset_ == size_) {
            // httplib reads request lines a byte at a time; fill a buffer instead of asking the
            // kernel for each byte.
            if (connection_.wait_readable(io_timeout) <= 0) {
                return -1;
            }
            const long got = connection_.receive(buffer_.data(), buffer_.size());
            if (got <= 0) {
                return got;
            }
            offset_ = 0;
            size_ = static_cast<std::size_t>(got);
        }
        const std::size_t n = std::min(size, size_ - offset_);
        std::memcpy(data, buffer_.data() + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* data, std::size_t size) override {
        if (!connection_.wait_writable(io_timeout)) {
            return -1;
        }
        return connection_.send(data, size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        connection_.peer_address(ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        connection_.local_address(ip, port);
    }
    socket_t socket() const override { return connection_.fd(); }

    bool has_buffered() const { return offset_ < size_; }

private:
    platform::TcpConnection& connection_;
    std::array<char, 16384> buffer_{};
    std::size_t offset_ = 0;
    std::size_t size_ = 0;
};

// The same over TLS; OpenSSL reads and writes the socket itself, bounded by its time limits.
class TlsStream : public httplib::Stream {
public:
    TlsStream(platform::TcpConnection& connection, SSL* ssl) : connection_(connection), ssl_(ssl) {}

    bool is_readable() const override {
        return SSL_pending(ssl_) > 0 || connection_.wait_readable(io_timeout) > 0;
    }
    bool is_writable() const override { return connection_.wait_writable(io_timeout); }

    ssize_t read(char* data, std::size_t size) override {
        const int n = SSL_read(ssl_, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        return n > 0 ? n : -1;
    }
    ssize_t write(const char* data, std::size_t size) override {
        const int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        return n > 0 ? n : -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        connection_.peer_address(ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        connection_.local_address(ip, port);
    }
    socket_t socket() const override { return connection_.fd(); }

    bool has_buffered() const { return SSL_pending(ssl_) > 0; }

private:
    platform::TcpConnection& connection_;
    SSL* ssl_;
};

// httplib keeps its request processing for its own loops; this opens it to ours.
class RequestServer : public httplib::Server {
public:
    bool serve_one(httplib::Stream& stream, bool last, bool& client_closed) {
        return process_request(stream, last, client_closed, [](httplib::Request&) {});
    }
};

struct SslFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

std::string status_message(int status) {
    switch (status) {
    case 404:
        return "Not found.";
    case 405:
        return "Method unavailable.";
    case 413:
        return "Invalid request size.";
    default:
        return "Could not read request.";
    }
}

HttpRequest to_request(const httplib::Request& req) {
    HttpRequest request;
    request.method = req.method;
    request.target = req.target;
    // httplib keeps headers in a sorted multimap; equal names keep the order they came in,
    // which is all "the first header of that name" needs.
    for (const auto& [name, value] : req.headers) {
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
            continue; // added by httplib, not sent by the browser
        }
        request.headers.emplace_back(name, value);
    }
    return request;
}

void to_response(HttpResponse& response, httplib::Response& res) {
    res.status = response.status;
    std::string content_type;
    for (auto& [name, value] : response.headers) {
        if (name == "Content-Type") {
            content_type = value;
        } else {
            res.set_header(name, value);
        }
    }
    res.set_content(std::move(response.body), content_type);
}

} // namespace

struct WebServerHandle::Listener {
    RequestServer server;
    std::unique_ptr<SSL_CTX, SslFree> tls; // null on the plain listener
    platform::TcpListener socket;
    ListenerContext context;
    std::mutex handling; // one request of this listener at a time
    std::mutex connections_mutex;
    std::condition_variable connections_changed;
    std::size_t connections = 0;
};

namespace {

using Listener = WebServerHandle::Listener;

// Set while a request is served when its unread body leaves the connection out of step; the
// connection loop of the same thread then ends the connection after the answer.
thread_local bool close_after_response = false;

// Whether the request's header `name` is missing or equals `value`.
bool request_header(const httplib::Request& req, const char* name, const char* value) {
    return !req.has_header(name) || req.get_header_value(name) == value;
}

// Serves one request: the handling is serialised per listener, the body is read and the
// response written outside the lock, so a slow or idle client holds up nobody.
void serve(Listener& listener, const httplib::Request& req, httplib::Response& res,
           const httplib::ContentReader* reader) {
    HttpRequest request = to_request(req);
    bool body_read = false;
    std::unique_lock lock(listener.handling);
    if (reader != nullptr) {
        request.read_body = [&]() -> platform::Result<std::string> {
            body_read = true;
            lock.unlock();
            std::string body;
            const bool ok = (*reader)([&](const char* data, std::size_t length) {
                body.append(data, length);
                return body.size() <= max_body_bytes;
            });
            lock.lock();
            if (!ok) {
                return platform::fail("Could not read request.");
            }
            return body;
        };
    }
    HttpResponse response;
    handle_request(request, response, listener.context);
    lock.unlock();
    if (reader == nullptr &&
        (!request_header(req, "Content-Length", "0") || req.has_header("Transfer-Encoding"))) {
        // httplib leaves the body of a GET unread: what follows is not the next request.
        res.set_header("Connection", "close");
        close_after_response = true;
    }
    if (reader != nullptr && !body_read) {
        // A refused body of a size we accept is read and dropped so that the connection stays
        // in step for the browser's next request; a larger or chunked one is not read at all.
        const std::optional<std::uint64_t> length = declared_body_length(request);
        if (length && *length <= max_body_bytes) {
            (*reader)([](const char*, std::size_t) { return true; });
        } else {
            res.set_header("Connection", "close");
            close_after_response = true;
        }
    }
    to_response(response, res);
}

void install_handlers(const std::shared_ptr<Listener>& listener) {
    httplib::Server& server = listener->server;
    Listener* self = listener.get();
    const auto plain = [self](const httplib::Request& req, httplib::Response& res) {
        serve(*self, req, res, nullptr);
    };
    const auto with_body = [self](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
        serve(*self, req, res, &reader);
    };
    server.Get(".*", plain);
    server.Options(".*", plain);
    server.Post(".*", with_body);
    server.Put(".*", with_body);
    server.Patch(".*", with_body);
    server.Delete(".*", with_body);
    // httplib's own refusals (a malformed request, a body over the limit) carry our JSON
    // error and security headers like every other answer.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& req, httplib::Response& res) {
            if (res.has_header("X-Content-Type-Options")) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            HttpRequest request;
            request.method = req.method;
            HttpResponse response;
            send_json_error(request, response, res.status, status_message(res.status));
            to_response(response, res);
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_payload_max_length(max_body_bytes);
}

// Waits for the connection's next request in short slices, so that a stop reaches an idle
// keep-alive connection at once; false when none comes or the server stops.
bool next_request_arrives(platform::TcpConnection& connection, const std::atomic<bool>& stop) {
    for (auto waited = std::chrono::milliseconds(0); waited < keep_alive_timeout;
         waited += idle_slice) {
        if (stop) {
            return false;
        }
        const int ready = connection.wait_readable(idle_slice);
        if (ready != 0) {
            return ready > 0 && !stop;
        }
    }
    return false;
}

template <typename Stream>
void serve_requests(Listener& listener, platform::TcpConnection& connection, Stream& stream,
                    const std::atomic<bool>& stop) {
    for (int served = 0; served < keep_alive_requests; ++served) {
        if (!stream.has_buffered() && !next_request_arrives(connection, stop)) {
            return;
        }
        bool client_closed = false;
        const bool last = served + 1 == keep_alive_requests;
        close_after_response = false;
        if (!listener.server.serve_one(stream, last, client_closed) || client_closed ||
            close_after_response) {
            return;
        }
    }
}

void serve_connection(std::shared_ptr<Listener> listener, std::shared_ptr<std::atomic<bool>> stop,
                      platform::TcpConnection connection) {
    connection.set_timeouts(io_timeout);
    if (listener->tls) {
        std::unique_ptr<SSL, SslFree> ssl(SSL_new(listener->tls.get()));
        if (ssl && SSL_set_fd(ssl.get(), connection.fd()) == 1 && SSL_accept(ssl.get()) == 1) {
            TlsStream stream(connection, ssl.get());
            serve_requests(*listener, connection, stream, *stop);
            SSL_shutdown(ssl.get());
        }
    } else {
        PlainStream stream(connection);
        serve_requests(*listener, connection, stream, *stop);
    }
    connection = platform::TcpConnection(); // closed before the count says so
    std::lock_guard lock(listener->connections_mutex);
    --listener->connections;
    listener->connections_changed.notify_all();
}

// One listener thread: accepts in slices of 100 ms so that the stop flag is seen, and gives
// each connection a thread of its own.
void serve_listener(std::shared_ptr<Listener> listener, std::shared_ptr<std::atomic<int>> running,
                    std::shared_ptr<std::atomic<bool>> stop) {
    while (!stop->load()) {
        {
            std::unique_lock lock(listener->connections_mutex);
            if (!listener->connections_changed.wait_for(
                    lock, accept_slice, [&] { return listener->connections < max_connections; })) {
                continue;
            }
        }
        int error = 0;
        std::optional<platform::TcpConnection> connection =
            platform::accept_for(listener->socket, accept_slice, error);
        if (!connection) {
            if (error != 0) {
                break;
            }
            continue;
        }
        {
            std::lock_guard lock(listener->connections_mutex);
            ++listener->connections;
        }
        std::thread(serve_connection, listener, stop, std::move(*connection)).detach();
    }
    // The port is free from here on; the connections end at their next look at the flag.
    listener->socket = platform::TcpListener();
    std::unique_lock lock(listener->connections_mutex);
    listener->connections_changed.wait(lock, [&] { return listener->connections == 0; });
    running->fetch_sub(1);
}

} // namespace

platform::TcpListener bind_listener(bool fallback, std::uint16_t& port, ListenError& error) {
    platform::ListenFailure failure;
    platform::TcpListener socket = platform::listen_tcp_any(port, failure);
    if (socket.fd() < 0 && fallback && failure.code == std::errc::address_in_use) {
        failure = {};
        socket = platform::listen_tcp_any(0, failure);
    }
    if (socket.fd() < 0) {
        error.code = failure.code;
        error.message = "Could not listen on port " + std::to_string(port) + ": " + failure.text;
        return socket;
    }
    port = socket.port();
    return socket;
}

std::vector<std::string> allowed_hosts_from(const std::string& host_name,
                                            const std::vector<std::string>& interface_addresses,
                                            const std::vector<std::string>& resolved_ipv4) {
    std::vector<std::string> hosts = {"localhost", "127.0.0.1"};
    hosts.insert(hosts.end(), interface_addresses.begin(), interface_addresses.end());
    if (!host_name.empty()) {
        hosts.insert(hosts.end(), resolved_ipv4.begin(), resolved_ipv4.end());
        std::string lower = host_name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
            return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
        });
        hosts.push_back(std::move(lower));
    }
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    return hosts;
}

std::vector<std::string> local_ipv4_addresses() {
    std::vector<std::string> addresses;
    for (std::uint32_t value : platform::ipv4_interface_addresses()) {
        addresses.push_back(platform::IpAddress::v4(value).to_string());
    }
    return addresses;
}

std::vector<std::string> allowed_hosts() {
    std::string name = platform::host_name();
    if (!platform::is_valid_utf8(name)) {
        name.clear();
    }
    std::vector<std::string> resolved;
    if (!name.empty()) {
        if (auto addresses = platform::resolve_host(name)) {
            for (const platform::IpAddress& address : *addresses) {
                if (address.is_v4()) {
                    resolved.push_back(address.to_string());
                }
            }
        }
    }
    return allowed_hosts_from(name, local_ipv4_addresses(), resolved);
}

WebServerHandle::WebServerHandle(std::vector<std::shared_ptr<Listener>> listeners,
                                 WebSettings settings)
    : listeners_(std::move(listeners)), settings_(std::move(settings)),
      running_(std::make_shared<std::atomic<int>>(static_cast<int>(listeners_.size()))),
      stop_(std::make_shared<std::atomic<bool>>(false)) {
    // A thread that cannot be started leaves no way to serve: std::thread's exception ends
    // the program, as it should.
    for (const auto& listener : listeners_) {
        std::thread(serve_listener, listener, running_, stop_).detach();
    }
}

WebServerHandle::~WebServerHandle() {
    // The listeners see the flag within one accept slice and close their sockets; nothing
    // waits for them here, so the GUI thread never blocks on a stop.
    stop_->store(true);
}

WebServerStart start_web_server(const WebSettings& requested, Dispatch dispatch, bool fallback,
                                StartOptions options) {
    WebServerStart start;
    WebSettings settings = requested;
    auto fail_bind = [&](const ListenError& error) {
        start.error = error.message;
        start.address_in_use = error.code == std::errc::address_in_use;
        return std::move(start);
    };
    ListenError error;
    platform::TcpListener https_socket;
    if (settings.https) {
        https_socket = bind_listener(fallback, settings.https_port, error);
        if (https_socket.fd() < 0) {
            return fail_bind(error);
        }
    }
    platform::TcpListener http_socket = bind_listener(fallback, settings.http_port, error);
    if (http_socket.fd() < 0) {
        return fail_bind(error); // the HTTPS socket closes with its owner
    }
    auto hosts = std::make_shared<const std::vector<std::string>>(options.allowed_hosts());

    std::vector<std::shared_ptr<Listener>> listeners;
    if (settings.https) {
        PemPair pem;
        if (!settings.cert_file.empty()) {
            platform::Result<std::string> cert = read_pem_file(settings.cert_file);
            if (!cert) {
                start.error = cert.error();
                return start;
            }
            platform::Result<std::string> key = read_pem_file(settings.key_file);
            if (!key) {
                start.error = key.error();
                return start;
            }
            pem = {std::move(*cert), std::move(*key)};
        } else {
            platform::Result<PemPair> made = make_self_signed_certificate(*hosts);
            if (!made) {
                start.error = made.error();
                return start;
            }
            pem = std::move(*made);
        }
        std::unique_ptr<SSL_CTX, SslFree> tls(SSL_CTX_new(TLS_server_method()));
        if (!tls) {
            start.error = "Could not set up TLS.";
            return start;
        }
        if (platform::Status status = configure_tls_context(*tls, pem); !status) {
            start.error = status.error();
            return start;
        }
        auto listener = std::make_shared<Listener>();
        listener->tls = std::move(tls);
        listener->socket = std::move(https_socket);
        listener->context.tls = true;
        listeners.push_back(std::move(listener));
    }
    {
        auto listener = std::make_shared<Listener>();
        listener->socket = std::move(http_socket);
        listeners.push_back(std::move(listener));
    }

    auto shared_settings = std::make_shared<const WebSettings>(settings);
    auto sessions = options.sessions ? options.sessions : std::make_shared<SessionTable>();
    for (const auto& listener : listeners) {
        listener->context.settings = shared_settings;
        listener->context.allowed_hosts = hosts;
        listener->context.sessions = sessions;
        listener->context.dispatch = dispatch;
        listener->context.local_addresses = options.local_addresses;
        install_handlers(listener);
    }
    start.server = std::make_unique<WebServerHandle>(listeners, settings);
    return start;
}

} // namespace orlavin::web
