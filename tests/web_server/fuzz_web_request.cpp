// libFuzzer harness for the request handling: any bytes become one request (first byte: the
// settings, then a method line, header lines up to an empty line, and the body), handled
// without sockets against a desktop that always answers. It must answer exactly once with a
// status the handling knows and the security headers, and never hand a refused request over.
// The same bytes also drive the cookie reader, the port reader and the settings reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "web/web.hpp"

using namespace orlavin;

namespace {

std::string_view next_line(std::string_view& text) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

void check_readers(std::string_view text) {
    const std::string token = web::session_token_from_cookie(text);
    if (token.size() > text.size() || token.find(';') != std::string::npos) {
        std::abort();
    }
    platform::Result<web::Json> json = platform::parse_json_limited(text);
    if (!json) {
        return;
    }
    if (auto port = web::read_port(*json, "http_port"); port && *port == 0) {
        std::abort();
    }
    platform::Result<web::WebSettings> settings = web::web_settings_from_json(*json);
    if (settings) {
        if (settings->http_port == 0 || settings->https_port == 0 ||
            (settings->https && settings->http_port == settings->https_port) ||
            (!settings->https && settings->force_https)) {
            std::abort();
        }
        // What is written reads back as the same settings.
        platform::Result<web::WebSettings> again =
            web::web_settings_from_json(web::web_settings_to_json(*settings, true));
        if (!again || !(*again == *settings)) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    check_readers(text);

    // Without a ":" every login fails before the 600,000 iterations, which keeps runs fast.
    static const std::string hash = "no-password";
    web::WebSettings settings;
    settings.enabled = true;
    settings.https = (flags & 1) != 0;
    settings.force_https = settings.https && (flags & 2) != 0;
    settings.require_login = (flags & 4) != 0;
    settings.username = "admin";
    settings.password_hash = hash;

    web::ListenerContext context;
    context.tls = (flags & 8) != 0;
    context.settings = std::make_shared<const web::WebSettings>(settings);
    context.allowed_hosts = std::make_shared<const std::vector<std::string>>(
        web::allowed_hosts_from("Orlavin-PC", {"192.0.2.10"}, {"192.0.2.11"}));
    context.sessions = std::make_shared<web::SessionTable>();
    context.sessions->add(std::string(64, 'a'));
    context.local_addresses = [] {
        return std::vector<std::string>{"192.0.2.10"};
    };
    bool dispatched = false;
    context.dispatch = [&](const std::string&, web::Json) -> platform::Result<web::Json> {
        dispatched = true;
        return web::Json::object();
    };

    web::HttpRequest request;
    const std::string_view request_line = next_line(text);
    const std::size_t blank = request_line.find(' ');
    request.method = std::string(request_line.substr(0, blank));
    request.target =
        blank == std::string_view::npos ? "/" : std::string(request_line.substr(blank + 1));
    while (!text.empty()) {
        const std::string_view line = next_line(text);
        if (line.empty()) {
            break;
        }
        const std::size_t colon = line.find(':');
        request.headers.emplace_back(
            std::string(line.substr(0, colon)),
            colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1)));
    }
    const std::string body(text);
    request.read_body = [&]() -> platform::Result<std::string> {
        return body;
    };

    web::HttpResponse response;
    web::handle_request(request, response, context);

    static const std::set<int> statuses = {200, 308, 400, 401, 403, 404, 405, 413, 429, 500};
    if (!response.answered || statuses.count(response.status) == 0 || response.headers.size() < 6 ||
        response.headers[0].first != "Content-Type" || response.headers[3].second != "DENY") {
        std::abort();
    }
    if (dispatched && response.status != 200 && response.status != 400) {
        std::abort();
    }
    if (request.method == "HEAD" && !response.body.empty()) {
        std::abort();
    }
    return 0;
}
