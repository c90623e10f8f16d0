#pragma once
// One request of a web listener, decided in order: the Host rule, the HTTPS redirect, the
// embedded files, and for the JSON API the cross-site checks, the session, the body, login and
// logout, and the hand-off to the desktop. Runs on a listener thread; the HTTP component's
// request and response are mapped onto the small types here so that tests and the fuzzer
// drive the same code without sockets.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "web/auth.hpp"
#include "web/settings.hpp"

namespace orlavin::web {

// Hands an action and its parameters to the desktop and waits for its reply (at most 5 s,
// then "Desktop is busy."). Called on listener threads.
using Dispatch = std::function<platform::Result<Json>(const std::string& action, Json params)>;

inline constexpr std::uint64_t max_body_bytes = 12 * 1024 * 1024;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string target; // path and query as sent
    HeaderList headers;
    // Reads the declared body whole; called at most once, only when a length was declared.
    std::function<platform::Result<std::string>()> read_body;
};

struct HttpResponse {
    int status = 0;
    HeaderList headers;
    std::string body;
    bool answered = false;
};

// What one listener brings to its requests. Everything but `last_login` is shared with the
// other listener and never changed after the start, apart from the session table.
struct ListenerContext {
    bool tls = false;
    std::shared_ptr<const WebSettings> settings; // with the ports actually bound
    std::shared_ptr<const std::vector<std::string>> allowed_hosts;
    std::shared_ptr<SessionTable> sessions;
    Dispatch dispatch;
    // The PC's IPv4 addresses in dotted decimal, asked again for every IPv4 Host.
    std::function<std::vector<std::string>()> local_addresses;
    std::optional<Clock::time_point> last_login;
};

// The value of the first header named `name` (ASCII case ignored), or empty.
std::string header_value(const HttpRequest& request, std::string_view name);

// Answers with the status, the body and the fixed security headers, then the extra header
// when it forms a valid one. A HEAD request gets no body.
void send_response(const HttpRequest& request, HttpResponse& response, int status,
                   const std::string& content_type, std::string body,
                   std::optional<std::pair<std::string, std::string>> extra = std::nullopt);

// A JSON error {"error": message}.
void send_json_error(const HttpRequest& request, HttpResponse& response, int status,
                     const std::string& message);

enum class HostVerdict { Refused, Accepted, Forwarded };

// The Host rule for a lower-cased host value on a listener whose own port is `own_port`.
HostVerdict check_host(std::string_view host_value, std::uint16_t own_port,
                       const WebSettings& settings, const std::vector<std::string>& allowed_hosts,
                       const std::vector<std::string>& local_addresses);

// The three cross-site checks of a POST: Origin, "X-Orlavin" and the JSON content type.
bool cross_site_checks_pass(const HttpRequest& request, std::string_view scheme,
                            std::string_view host_value);

// The declared body length: a Content-Length of digits only and no chunked transfer coding.
std::optional<std::uint64_t> declared_body_length(const HttpRequest& request);

// A file name for "filename*=UTF-8''": form-urlencoded bytes with "+" written as "%20".
std::string encode_download_name(std::string_view name);

// Decides the request and fills `response` exactly once.
void handle_request(const HttpRequest& request, HttpResponse& response, ListenerContext& context);

} // namespace orlavin::web
