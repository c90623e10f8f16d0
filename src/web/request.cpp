/*
 * Decides how each HTTP request to the browser interface is answered: with an embedded file, a
 * redirect, an error, a login or logout, or a reply from the desktop. handle_request runs a fixed
 * series of checks, each of which answers and returns when it fails, so later steps may rely on
 * the earlier ones. Every answer is written by send_response, which sets the common headers.
 * Settings, the session table and the desktop's dispatch function come in through ListenerContext.
 */
#include "web/request.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "assets/assets.hpp"
#include "platform/ip_address.hpp"
#include "platform/json.hpp"
#include "platform/random.hpp"

namespace orlavin::web {
namespace {

// One servable path; a request path must equal it exactly, so nothing outside the table can be
// reached.
struct StaticFile {
    std::string_view path;
    std::string_view content_type;
    std::string_view asset;
    std::string_view fallback_asset; // used while the browser folder has no file of its own
};

constexpr std::array<StaticFile, 7> static_files = {{
    {"/", "text/html; charset=utf-8", "web/index.html", ""},
    {"/index.html", "text/html; charset=utf-8", "web/index.html", ""},
    {"/app.js", "text/javascript", "web/app.js", ""},
    {"/style.css", "text/css", "web/style.css", ""},
    {"/ping-panel.js", "text/javascript", "web/ping-panel.js", ""},
    {"/ping-panel.css", "text/css", "web/ping-panel.css", ""},
    {"/orlavin.png", "image/png", "web/orlavin.png", "icons/orlavin.png"},
}};

// The POST actions passed on to the desktop; others get 404. Login and logout are answered before
// this list is consulted, and the GET actions "report" and "state" are admitted by the method
// check instead.
constexpr std::array<std::string_view, 10> desktop_post_actions = {
    "stop",       "start",       "import",        "folder",        "settings",
    "remote_key", "open_folder", "install_npcap", "check_updates", "update_settings"};

// The lambda takes unsigned char because std::tolower is undefined for negative char values, which
// bytes from 0x80 up may be.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool is_token_char(unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Refuses control characters other than tab in the value. A carriage return or line feed let
// through would end the header line and start another one in the response.
bool valid_header(const std::string& name, const std::string& value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
            return is_token_char(static_cast<unsigned char>(c));
        })) {
        return false;
    }
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

// There is no Max-Age, so the browser drops the cookie when its session ends, while the server's
// own limit is session_lifetime. Secure is added only under TLS, since a browser would not send
// such a cookie back over plain HTTP.
std::string session_cookie(const std::string& token, bool tls) {
    return std::string(session_cookie_name) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict" +
           (tls ? "; Secure" : "");
}

// Browsers replace a cookie only when name and path match, so both must stay the same as in
// session_cookie.
std::string clearing_cookie(bool tls) {
    return std::string(session_cookie_name) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
           (tls ? "; Secure" : "");
}

void send_json(const HttpRequest& request, HttpResponse& response, const Json& value,
               std::optional<std::pair<std::string, std::string>> extra = std::nullopt) {
    send_response(request, response, 200, "application/json", platform::dump_json(value),
                  std::move(extra));
}

// Checks one sign-in and, when it succeeds, stores a new random token and sends it as the cookie.
// A wrong name and a wrong password get the same answer.
void login(const HttpRequest& request, HttpResponse& response, ListenerContext& context,
           const Json& params) {
    const WebSettings& settings = *context.settings;
    const Clock::time_point now = context.sessions->now();
    if (context.last_login && now - *context.last_login < std::chrono::seconds(1)) {
        send_json_error(request, response, 429, "Wait a moment before trying again.");
        return;
    }
    // Set before the password is checked, so failed attempts count too, but not by attempts turned
    // away above. With tries at 0.0, 0.6 and 1.1 seconds the second gets 429 and the third is
    // admitted.
    context.last_login = now;

    std::string password;
    if (params.is_object()) {
        if (const auto it = params.find("password"); it != params.end() && it->is_string()) {
            password = it->get<std::string>();
        }
    }
    // 256 code points of at most 4 UTF-8 bytes make 1024 bytes, so no password that
    // hash_admin_password accepts is cut off here, and longer input is refused before the costly
    // derivation.
    if (password.size() > 1024) {
        send_json_error(request, response, 401, "Invalid credentials.");
        return;
    }
    const std::size_t colon = settings.password_hash.find(':');
    bool good = false;
    // The stored text is "salt:derived". Without a colon, as when no password has been set, good
    // stays false and nobody can sign in.
    if (colon != std::string::npos) {
        const std::string_view stored = settings.password_hash;
        good = verify_admin_password(password, stored.substr(0, colon), stored.substr(colon + 1));
    }
    // The name is compared only after the derivation has run, so a wrong name does not show itself
    // by a faster answer. The comparison is exact, including case.
    if (good) {
        const auto it = params.is_object() ? params.find("username") : params.end();
        good = params.is_object() && it != params.end() && it->is_string() &&
               it->get_ref<const std::string&>() == settings.username;
    }
    if (!good) {
        send_json_error(request, response, 401, "Invalid credentials.");
        return;
    }
    platform::Result<std::string> token = platform::random_hex(32);
    if (!token) {
        send_json_error(request, response, 500, "Could not create a session.");
        return;
    }
    if (!context.sessions->add(*token)) {
        send_json_error(request, response, 429, "Too many sessions.");
        return;
    }
    send_json(request, response, Json::object(),
              std::pair{std::string("Set-Cookie"), session_cookie(*token, context.tls)});
}

// Sends the desktop's report as a file to save. A missing or non-text field keeps its default: the
// name "Orlavin.txt" or an empty body.
void send_download(const HttpRequest& request, HttpResponse& response, const Json& reply) {
    std::string name = "Orlavin.txt";
    std::string body;
    if (reply.is_object()) {
        if (const auto it = reply.find("filename"); it != reply.end() && it->is_string()) {
            name = it->get<std::string>();
        }
        if (const auto it = reply.find("report"); it != reply.end() && it->is_string()) {
            body = it->get<std::string>();
        }
    }
    send_response(request, response, 200, "text/plain; charset=utf-8", std::move(body),
                  std::pair{std::string("Content-Disposition"),
                            "attachment; filename*=UTF-8''" + encode_download_name(name)});
}

} // namespace

// The first header of that name wins, whatever its case. A missing header and an empty one look
// the same to callers.
std::string header_value(const HttpRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
        if (iequals(key, name)) {
            return value;
        }
    }
    return {};
}

void send_response(const HttpRequest& request, HttpResponse& response, int status,
                   const std::string& content_type, std::string body,
                   std::optional<std::pair<std::string, std::string>> extra) {
    response.status = status;
    // Assigning the whole list drops any headers set before, so a caller's own header has to come
    // in through extra.
    response.headers = {
        {"Content-Type", content_type},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy",
         "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'"},
        {"Referrer-Policy", "no-referrer"},
    };
    // An extra header that fails the check is left out and the response still goes out without it.
    if (extra && valid_header(extra->first, extra->second)) {
        response.headers.push_back(std::move(*extra));
    }
    response.body = request.method == "HEAD" ? std::string() : std::move(body);
    response.answered = true;
}

void send_json_error(const HttpRequest& request, HttpResponse& response, int status,
                     const std::string& message) {
    send_response(request, response, status, "application/json",
                  platform::dump_json(Json{{"error", message}}));
}

// Classifies a Host header in two steps: first the name or address, then the port. The comparison
// with allowed_hosts is exact and handle_request passes the value in lower case, so entries in
// that list must be lower case to match.
HostVerdict check_host(std::string_view host_value, std::uint16_t own_port,
                       const WebSettings& settings, const std::vector<std::string>& allowed_hosts,
                       const std::vector<std::string>& local_addresses) {
    const std::string_view host_part = host_value.substr(0, host_value.find(':'));
    HostVerdict verdict = HostVerdict::Refused;
    const std::optional<platform::IpAddress> ipv4 =
        host_part.size() <= 15 ? platform::parse_ipv4(host_part) : std::nullopt;
    if (ipv4) {
        const std::string text = ipv4->to_string();
        const std::uint32_t first = ipv4->v4_value() >> 24;
        if (text == "127.0.0.1" || std::find(local_addresses.begin(), local_addresses.end(),
                                             text) != local_addresses.end()) {
            verdict = HostVerdict::Accepted;
        } else if (first != 0 && first != 127 && first < 224 && settings.https &&
                   settings.require_login) {
            verdict = HostVerdict::Forwarded;
        }
    } else if (std::find(allowed_hosts.begin(), allowed_hosts.end(), host_part) !=
               allowed_hosts.end()) {
        verdict = HostVerdict::Accepted;
    }
    // A port may be left out, but one that is given must be this listener's, written plainly. With
    // own_port 8443, "pc" and "pc:8443" keep their verdict, while "pc:" and "pc:08443" are
    // refused.
    if (verdict != HostVerdict::Refused && host_value.size() != host_part.size() &&
        host_value != std::string(host_part) + ":" + std::to_string(own_port)) {
        verdict = HostVerdict::Refused;
    }
    return verdict;
}

// All three headers must fit, and a missing one fails as empty text. The Origin has to repeat the
// scheme and Host of this very request, port included. The custom header and the JSON type are
// ones a page on another site cannot send without the browser asking this server first.
bool cross_site_checks_pass(const HttpRequest& request, std::string_view scheme,
                            std::string_view host_value) {
    const bool origin_ok =
        header_value(request, "Origin") == std::string(scheme) + "://" + std::string(host_value);
    const bool marker_ok = header_value(request, "X-Orlavin") == "1";
    const std::string type = header_value(request, "Content-Type");
    // Parameters after the semicolon are ignored, so "application/json; charset=utf-8" passes;
    // without a semicolon the whole value is compared.
    const bool type_ok = std::string_view(type).substr(0, type.find(';')) == "application/json";
    return origin_ok && marker_ok && type_ok;
}

// Gives nothing for a chunked body or a missing or malformed length, which handle_request answers
// with 413.
std::optional<std::uint64_t> declared_body_length(const HttpRequest& request) {
    if (ascii_lower(header_value(request, "Transfer-Encoding")).find("chunked") !=
        std::string::npos) {
        return std::nullopt;
    }
    bool found = false;
    std::string text;
    for (const auto& [key, value] : request.headers) {
        if (iequals(key, "Content-Length")) {
            found = true;
            text = value;
            break;
        }
    }
    // Nineteen digits reach at most 9999999999999999999, which fits in 64 unsigned bits, so stoull
    // below can neither overflow nor meet anything but digits.
    if (!found || text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoull(text);
}

// Works byte by byte, so a UTF-8 character becomes several escapes: "ping ü.txt" turns into
// "ping%20%C3%BC.txt". The result is plain ASCII without quotes or line breaks and can go into the
// header as it is.
std::string encode_download_name(std::string_view name) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(c);
        } else if (c == ' ') {
            out += "%20"; // the serializer's "+", written as "%20" for the header
        } else {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0f]);
        }
    }
    return out;
}

void handle_request(const HttpRequest& request, HttpResponse& response, ListenerContext& context) {
    const WebSettings& settings = *context.settings;
    const std::string scheme = context.tls ? "https" : "http";
    const std::uint16_t own_port = context.tls ? settings.https_port : settings.http_port;
    const std::string host_value = ascii_lower(header_value(request, "Host"));
    const std::string host_part = host_value.substr(0, host_value.find(':'));
    const std::string path = request.target.substr(0, request.target.find('?'));

    // 1. Only names and addresses of this PC, unless a login guards a forwarded address.
    const HostVerdict verdict = check_host(host_value, own_port, settings, *context.allowed_hosts,
                                           context.local_addresses ? context.local_addresses()
                                                                   : std::vector<std::string>());
    if (verdict == HostVerdict::Refused) {
        send_json_error(request, response, 403, "Unrecognized Host header.");
        return;
    }
    // 2. Plain HTTP only points the way to HTTPS when asked to, and always for forwarded hosts.
    if (!context.tls && (verdict == HostVerdict::Forwarded || settings.force_https)) {
        send_response(
            request, response, 308, "text/plain", "",
            std::pair{std::string("Location"),
                      "https://" + host_part + ":" + std::to_string(settings.https_port) + "/"});
        return;
    }
    // 3. The embedded browser interface.
    const bool api = path.starts_with("/api/");
    // Files are served without a session, so the interface can load before anyone has signed in.
    if (!api) {
        if (request.method == "GET") {
            for (const StaticFile& file : static_files) {
                if (file.path == path) {
                    std::span<const unsigned char> bytes = assets::find(file.asset);
                    if (bytes.empty() && !file.fallback_asset.empty()) {
                        bytes = assets::find(file.fallback_asset);
                    }
                    // A listed file whose asset is not embedded ends in the 404 below.
                    if (bytes.empty()) {
                        break;
                    }
                    send_response(request, response, 200, std::string(file.content_type),
                                  std::string(bytes.begin(), bytes.end()));
                    return;
                }
            }
        }
        send_json_error(request, response, 404, "Not found.");
        return;
    }
    // 4. Method.
    const std::string action = path.substr(5);
    const bool post = request.method == "POST";
    if (!post && !(request.method == "GET" && (action == "report" || action == "state"))) {
        send_json_error(request, response, 405, "Method unavailable.");
        return;
    }
    // 5. Cross-site checks, all before the session is looked at.
    if (post && !cross_site_checks_pass(request, scheme, host_value)) {
        send_json_error(request, response, 403, "Origin or request headers rejected.");
        return;
    }
    // 6. Session.
    const std::string token = session_token_from_cookie(header_value(request, "Cookie"));
    // Login is exempt because nobody could sign in otherwise. Logout is not, so it needs a valid
    // session whenever login is required.
    if (settings.require_login && action != "login" && !context.sessions->is_valid(token)) {
        send_json_error(request, response, 401, "Sign in to Orlavin.");
        return;
    }
    // 7. Body.
    Json params;
    if (post) {
        const std::optional<std::uint64_t> length = declared_body_length(request);
        // The declared length is judged before read_body is called, so an oversized body is
        // refused unread.
        if (!length || *length > max_body_bytes) {
            send_json_error(request, response, 413, "Invalid request size.");
            return;
        }
        platform::Result<std::string> body =
            request.read_body ? request.read_body() : platform::Result<std::string>(std::string());
        if (!body) {
            send_json_error(request, response, 400, "Could not read request.");
            return;
        }
        // Outside JSON is nested at most 64 levels deep; deeper is invalid like any broken text.
        platform::Result<Json> parsed = platform::parse_json_limited(*body);
        if (!parsed) {
            send_json_error(request, response, 400, "Invalid JSON.");
            return;
        }
        params = std::move(parsed).value();
    }
    // 8, 9. Login and logout are answered here, never by the desktop.
    if (post && action == "login") {
        // With login switched off, signing in succeeds at once and no session or cookie is made.
        if (!settings.require_login) {
            send_json(request, response, Json::object());
            return;
        }
        login(request, response, context, params);
        return;
    }
    if (post && action == "logout") {
        context.sessions->remove(token);
        send_json(request, response, Json::object(),
                  std::pair{std::string("Set-Cookie"), clearing_cookie(context.tls)});
        return;
    }
    // 10. Only the desktop's browser actions.
    if (post && std::find(desktop_post_actions.begin(), desktop_post_actions.end(), action) ==
                    desktop_post_actions.end()) {
        send_json_error(request, response, 404, "Unknown action.");
        return;
    }
    // 11. Hand-off.
    const std::string desktop_action = !post && action == "state" ? "browser_state" : action;
    platform::Result<Json> reply = context.dispatch
                                       ? context.dispatch(desktop_action, std::move(params))
                                       : platform::Result<Json>(platform::fail("Desktop is busy."));
    if (!reply) {
        send_json_error(request, response, 400, reply.error());
        return;
    }
    // The report is the one reply sent as a text file instead of JSON.
    if (desktop_action == "report") {
        send_download(request, response, *reply);
        return;
    }
    send_json(request, response, *reply);
}

} // namespace orlavin::web
