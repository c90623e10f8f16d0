#pragma once
// The LAN web server: the listening sockets, the host names it answers to, TLS, and one
// listener per socket that hands its requests to handle_request one after another. Started
// and dropped on the GUI thread; the listeners run on threads of their own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/tcp_listener.hpp"
#include "web/request.hpp"
#include "web/settings.hpp"

namespace orlavin::web {

// A bind that failed: the system's error kind and "Could not listen on port {}: {}".
struct ListenError {
    std::error_code code;
    std::string message;
};

// Binds 0.0.0.0 on `port`; when the port is in use and `fallback` is set, on a port the system
// picks. `port` becomes the port actually bound. An empty listener (fd -1) means failure.
platform::TcpListener bind_listener(bool fallback, std::uint16_t& port, ListenError& error);

// "localhost", "127.0.0.1", the given interface addresses, the IPv4 addresses the host name
// resolves to and the host name in lower case; sorted, without repeats. An empty host name adds
// neither of its entries.
std::vector<std::string> allowed_hosts_from(const std::string& host_name,
                                            const std::vector<std::string>& interface_addresses,
                                            const std::vector<std::string>& resolved_ipv4);

// allowed_hosts_from for this PC (gethostname, its interfaces, the system resolver).
std::vector<std::string> allowed_hosts();

// The PC's IPv4 interface addresses in dotted decimal.
std::vector<std::string> local_ipv4_addresses();

// The running server. Dropping it sets the stop flag and closes both listening sockets; the
// listener threads end by themselves within about 100 ms, idle keep-alive clients included.
class WebServerHandle {
public:
    struct Listener;

    WebServerHandle(std::vector<std::shared_ptr<Listener>> listeners, WebSettings settings);
    ~WebServerHandle();
    WebServerHandle(const WebServerHandle&) = delete;
    WebServerHandle& operator=(const WebServerHandle&) = delete;

    // Sets the stop flag while the handle stays held, as dropping it would; the listeners
    // end by themselves.
    void stop() { stop_->store(true); }

    // The settings it runs with, with the ports actually bound.
    const WebSettings& settings() const { return settings_; }
    // How many listener threads still run; stays readable after the handle is gone, so that
    // a restart can wait for the old listeners to let go of their ports.
    std::shared_ptr<const std::atomic<int>> running_listeners() const { return running_; }

private:
    std::vector<std::shared_ptr<Listener>> listeners_;
    WebSettings settings_;
    std::shared_ptr<std::atomic<int>> running_;
    std::shared_ptr<std::atomic<bool>> stop_;
};

struct WebServerStart {
    std::unique_ptr<WebServerHandle> server; // null on failure
    std::string error;
    bool address_in_use = false; // the failure was a port in use
};

// Test seams of a start; the defaults are the PC's own.
struct StartOptions {
    std::function<std::vector<std::string>()> allowed_hosts = &web::allowed_hosts;
    std::function<std::vector<std::string>()> local_addresses = &local_ipv4_addresses;
    std::shared_ptr<SessionTable> sessions; // null: a new, empty table
};

// Binds (HTTPS first when on, then HTTP), builds the host list and the TLS material, and
// starts one listener per socket. Nothing keeps running when it fails.
WebServerStart start_web_server(const WebSettings& settings, Dispatch dispatch, bool fallback,
                                StartOptions options = {});

} // namespace orlavin::web
