#pragma once
// Outgoing HTTP and HTTPS requests (libcurl), callable from any thread; each call blocks its
// caller until the answer is in, the time limit passes or the body grows past its limit.
// Certificates are always verified: against the system's CA store plus, when configured, an
// extra CA bundle added to it (never in its place).

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlavin::platform {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body; // sent as it is; a POST without a body sends an empty one
    // The whole exchange, from connecting to the last body byte; zero means no limit.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    // The most body bytes taken; a longer body ends the request as `HttpFailure::TooLarge`.
    std::size_t max_body_bytes = 16 * 1024 * 1024;
    // A PEM file of extra trusted CAs; none means `config().ca_bundle`, an empty text none.
    std::optional<std::string> ca_bundle;
};

enum class HttpFailure {
    None,
    Transport, // no usable answer: name lookup, connection, TLS, protocol, a local file
    TimedOut,  // the time limit passed first
    TooLarge,  // the body passed max_body_bytes
    Cancelled, // the chunk callback asked to stop
};

struct HttpResponse {
    HttpFailure failure = HttpFailure::None;
    std::string error; // one sentence when failure is not None
    int status = 0;    // the status code of the answer, 0 when none arrived
    std::vector<HttpHeader> headers;
    std::string body; // for a streamed success, empty: the chunks went to the callback

    bool ok() const { return failure == HttpFailure::None; }
    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// Sets up libcurl and OpenSSL for the whole process; later calls do nothing. Call it on the
// main thread before any other thread starts (a request makes the call itself otherwise).
void init_http_client();

// Performs `request` and gives the answer whatever its status; redirects are not followed.
HttpResponse http_request(const HttpRequest& request);

// Chunks of a body, in order; returning false stops the transfer (`HttpFailure::Cancelled`).
using HttpChunkSink = std::function<bool(std::string_view chunk)>;

// As http_request, but the body of a 2xx answer goes to `sink` as it arrives (for downloads
// too large to hold); the body of any other answer is kept in the response as usual.
HttpResponse http_request_streaming(const HttpRequest& request, const HttpChunkSink& sink);

// The host of an http(s) URL as written there ("example.com" of "https://example.com:8443/a"),
// IPv6 literals without their brackets; empty when the text has no host.
std::string url_host(std::string_view url);

} // namespace orlavin::platform
