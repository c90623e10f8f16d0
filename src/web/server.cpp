#include "web/server.hpp"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "platform/desktop_os.hpp"
#include "platform/ip_address.hpp"
#include "platform/resolver.hpp"
#include "platform/utf8.hpp"
#include "web/certificate.hpp"

namespace orlavin::web {
namespace {

// At most this many connections are served at once per listener; more wait to be accepted.
constexpr std::size_t max_connections = 256;
constexpr std::size_t keep_alive_requests = 1000;

// One thread per connection, so that a browser holding an idle keep-alive connection never
// keeps another browser's request waiting for a pooled worker.
class ConnectionThreads : public httplib::TaskQueue {
public:
    ~ConnectionThreads() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(mutex_);
        reap_finished();
        room_.wait(lock, [&] { return live_ < max_connections; });
        ++live_;
        auto entry = threads_.emplace(threads_.end());
        entry->thread = std::thread([this, entry, fn = std::move(fn)] {
            fn();
            std::lock_guard done_lock(mutex_);
            entry->done = true;
            --live_;
            room_.notify_all();
        });
    }

    void shutdown() override {
        std::list<Entry> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(threads_);
        }
        for (Entry& entry : all) {
            if (entry.thread.joinable()) {
                entry.thread.join();
            }
        }
    }

private:
    struct Entry {
        std::thread thread;
        bool done = false;
    };

    void reap_finished() {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->done) {
                it->thread.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable room_;
    std::list<Entry> threads_;
    std::size_t live_ = 0;
};

// httplib binds its own sockets; this lets it serve one we bound ourselves.
template <typename Base>
class AdoptingServer : public Base {
public:
    using Base::Base;
    void adopt(int fd) { this->svr_sock_ = fd; }
};
using PlainServer = AdoptingServer<httplib::Server>;
using TlsServer = AdoptingServer<httplib::SSLServer>;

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
    std::unique_ptr<httplib::Server> server;
    std::function<void(int)> adopt;
    platform::TcpListener socket;
    ListenerContext context;
    std::mutex handling; // one request of this listener at a time
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
};

namespace {

using Listener = WebServerHandle::Listener;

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
    if (reader != nullptr && !body_read) {
        // A refused body of a size we accept is read and dropped so that the connection stays
        // in step for the browser's next request; a larger or chunked one is not read at all.
        const std::optional<std::uint64_t> length = declared_body_length(request);
        if (length && *length <= max_body_bytes) {
            (*reader)([](const char*, std::size_t) { return true; });
        } else {
            res.set_header("Connection", "close");
        }
    }
    to_response(response, res);
}

void install_handlers(const std::shared_ptr<Listener>& listener) {
    httplib::Server& server = *listener->server;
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
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(keep_alive_requests);
    server.set_payload_max_length(max_body_bytes);
    server.new_task_queue = [] {
        return new ConnectionThreads();
    };
}

void serve_listener(std::shared_ptr<Listener> listener, std::shared_ptr<std::atomic<int>> running,
                    std::shared_ptr<std::atomic<bool>> stop) {
    if (!stop->load()) {
        listener->adopt(listener->socket.release());
        listener->started = true;
        listener->server->listen_after_bind();
    }
    listener->finished = true;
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
    stop_->store(true);
    for (const auto& listener : listeners_) {
        // A listener that has not reached its accept loop yet would miss the stop; wait for it
        // to get there (microseconds) or to see the flag and give up.
        while (!listener->finished && !(listener->started && listener->server->is_running())) {
            std::this_thread::yield();
        }
        if (!listener->finished) {
            // Closes the listening socket, which wakes the accept; connections see it
            // between requests and while they wait idle, within about 10 ms.
            listener->server->stop();
        }
    }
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
        std::string tls_error;
        auto server = std::make_unique<TlsServer>([&](SSL_CTX& context) {
            platform::Status status = configure_tls_context(context, pem);
            if (!status) {
                tls_error = status.error();
            }
            return status.ok();
        });
        if (!server->is_valid()) {
            start.error = tls_error.empty() ? "Could not set up TLS." : tls_error;
            return start;
        }
        auto listener = std::make_shared<Listener>();
        TlsServer* raw = server.get();
        listener->adopt = [raw](int fd) {
            raw->adopt(fd);
        };
        listener->server = std::move(server);
        listener->socket = std::move(https_socket);
        listener->context.tls = true;
        listeners.push_back(std::move(listener));
    }
    {
        auto server = std::make_unique<PlainServer>();
        auto listener = std::make_shared<Listener>();
        PlainServer* raw = server.get();
        listener->adopt = [raw](int fd) {
            raw->adopt(fd);
        };
        listener->server = std::move(server);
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
