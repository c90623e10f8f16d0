#pragma once
// A real web server on 127.0.0.1 with a fake desktop, and a raw HTTP client for requests that
// a client library would not send (no Host, a declared length without its body, HEAD).

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "web/web.hpp"

namespace orlavin::test {

// Records what reached the desktop and answers with a set reply.
struct FakeDesktop {
    std::mutex mutex;
    std::vector<std::pair<std::string, web::Json>> calls;
    platform::Result<web::Json> reply = web::Json::object();

    web::Dispatch dispatch();
    std::size_t call_count();
};

// A clock the test moves by hand.
struct ManualClock {
    std::shared_ptr<std::atomic<web::Clock::rep>> ticks =
        std::make_shared<std::atomic<web::Clock::rep>>(
            web::Clock::now().time_since_epoch().count());
    web::SessionTable::Now now() const;
    void advance(web::Clock::duration by) { ticks->fetch_add(by.count()); }
};

// Host names of the test PC: "orlavin-pc" resolving to 192.0.2.11, one interface 192.0.2.10.
std::vector<std::string> test_allowed_hosts();
std::vector<std::string> test_local_addresses();

// Starts on ports the system picks (or the ones set) with the test PC's host names.
web::WebServerStart start_test_server(web::WebSettings settings, web::Dispatch dispatch,
                                      std::shared_ptr<web::SessionTable> sessions = nullptr);

// Sends `request` as it is to 127.0.0.1:port and returns everything read until the server
// closes or `idle_ms` pass without data.
std::string raw_exchange(std::uint16_t port, const std::string& request, int idle_ms = 500);

} // namespace orlavin::test

namespace orlavin::test {

struct RawResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // in wire order
    std::string body;
    // The first header of that name (ASCII case ignored), or empty.
    std::string header(const std::string& name) const;
};

// The first response in `bytes`; status 0 when there is none.
RawResponse parse_response(const std::string& bytes);

// A request with "Connection: close" added; headers as "Name: value" lines.
RawResponse raw_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::string>& headers, const std::string& body = "");

// Sends `request` over TLS to 127.0.0.1:port (certificate not checked) and resets the
// connection once the answer has begun, without reading the rest.
bool tls_request_then_reset(std::uint16_t port, const std::string& request);

} // namespace orlavin::test
