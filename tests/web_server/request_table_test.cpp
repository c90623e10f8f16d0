// Every refusal of the request handling, in step order, through the real server and a raw
// client, so that the bytes on the wire are what is checked.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "web_test_support.hpp"

using namespace orlavin;
using test::RawResponse;

namespace {

enum class Variant { Plain, Login, Forced };

const std::string good_token(64, 'a');

web::WebSettings settings_for(Variant variant) {
    web::WebSettings settings;
    settings.enabled = true;
    settings.http_port = 0;
    settings.https_port = 0;
    if (variant != Variant::Plain) {
        settings.https = true;
    }
    if (variant == Variant::Login) {
        settings.require_login = true;
        settings.username = "admin";
        // A hash no password of the table matches; the table only needs its shape.
        settings.password_hash = std::string(32, '0') + ":" + std::string(64, '0');
    }
    settings.force_https = variant == Variant::Forced;
    return settings;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

struct Case {
    const char* name;
    Variant variant;
    const char* method;
    const char* target;
    std::vector<std::string> headers; // "{port}", "{other}", "{https}" and "{token}" are filled in
    std::string body;
    int status;
    std::string body_text;    // the whole body, or the JSON error's message
    std::string header_check; // "Name: value" that must be present, or empty
    const char* desktop;      // the action the desktop saw, or nullptr
};

const std::vector<std::string> json_post = {"Host: 127.0.0.1:{port}",
                                            "Origin: http://127.0.0.1:{port}", "X-Orlavin: 1",
                                            "Content-Type: application/json"};

std::vector<std::string> with(std::vector<std::string> base, std::vector<std::string> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

std::vector<std::string> without(std::vector<std::string> base, const std::string& prefix) {
    std::erase_if(base, [&](const std::string& h) { return h.starts_with(prefix); });
    return base;
}

std::string error(const std::string& message) {
    return "{\"error\":\"" + message + "\"}";
}

const std::string host_refused = error("Unrecognized Host header.");
const std::string cross_site = error("Origin or request headers rejected.");
const std::string not_found = error("Not found.");
const std::string method = error("Method unavailable.");
const std::string too_big = error("Invalid request size.");
const std::string bad_json = error("Invalid JSON.");
const std::string sign_in = error("Sign in to Orlavin.");

const std::vector<Case> cases = {
    // 1. Host rule.
    {"own address",
     Variant::Plain,
     "GET",
     "/orlavin.png",
     {"Host: 127.0.0.1:{port}"},
     "",
     200,
     "",
     "Content-Type: image/png",
     nullptr},
    {"upper-case name with own port",
     Variant::Plain,
     "GET",
     "/orlavin.png",
     {"Host: LOCALHOST:{port}"},
     "",
     200,
     "",
     "",
     nullptr},
    {"name without port",
     Variant::Plain,
     "GET",
     "/orlavin.png",
     {"Host: localhost"},
     "",
     200,
     "",
     "",
     nullptr},
    {"another port",
     Variant::Plain,
     "GET",
     "/orlavin.png",
     {"Host: localhost:{other}"},
     "",
     403,
     host_refused,
     "",
     nullptr},
    {"empty port",
     Variant::Plain,
     "GET",
     "/orlavin.png",
     {"Host: 127.0.0.1:"},
     "",
     403,
     host_refused,
     "",
     nullptr},
    {"no host", Variant::Plain, "GET", "/orlavin.png", {}, "", 403, host_refused, "", nullptr},
    {"host name in any case",
     Variant::Plain,
     "GET",
     "/orlavin.png",
     {"Host: Orlavin-PC:{port}"},
     "",
     200,
     "",
     "",
     nullptr},
    {"interface address",
     Variant::Plain,
     "GET",
     "/orlavin.png",
     {"Host: 192.0.2.10:{port}"},
     "",
     200,
     "",
     "",
     nullptr},
    {"address of the host name only",
     Variant::Plain,
     "GET",
     "/orlavin.png",
     {"Host: 192.0.2.11"},
     "",
     403,
     host_refused,
     "",
     nullptr},
    {"other loopback address",
     Variant::Plain,
     "GET",
     "/orlavin.png",
     {"Host: 127.0.0.2"},
     "",
     403,
     host_refused,
     "",
     nullptr},
    {"foreign address without login",
     Variant::Plain,
     "GET",
     "/api/state",
     {"Host: 203.0.113.5:{port}"},
     "",
     403,
     host_refused,
     "",
     nullptr},
    {"unknown name",
     Variant::Login,
     "GET",
     "/",
     {"Host: attacker.example"},
     "",
     403,
     host_refused,
     "",
     nullptr},
    {"multicast never forwarded",
     Variant::Login,
     "GET",
     "/",
     {"Host: 224.0.0.1"},
     "",
     403,
     host_refused,
     "",
     nullptr},
    {"zero network never forwarded",
     Variant::Login,
     "GET",
     "/",
     {"Host: 0.1.2.3"},
     "",
     403,
     host_refused,
     "",
     nullptr},
    // 2. HTTPS redirect.
    {"forwarded with https and login",
     Variant::Login,
     "GET",
     "/api/state",
     {"Host: 203.0.113.5"},
     "",
     308,
     "",
     "Location: https://203.0.113.5:{https}/",
     nullptr},
    {"forwarded keeps only its host part",
     Variant::Login,
     "POST",
     "/api/start",
     {"Host: 223.255.255.255:{port}"},
     "",
     308,
     "",
     "Location: https://223.255.255.255:{https}/",
     nullptr},
    {"forced on a page",
     Variant::Forced,
     "GET",
     "/",
     {"Host: 127.0.0.1:{port}"},
     "",
     308,
     "",
     "Location: https://127.0.0.1:{https}/",
     nullptr},
    {"forced on the API",
     Variant::Forced,
     "GET",
     "/api/state",
     {"Host: localhost:{port}"},
     "",
     308,
     "",
     "Location: https://localhost:{https}/",
     nullptr},
    {"forced after the host rule",
     Variant::Forced,
     "GET",
     "/",
     {"Host: 127.0.0.1:{other}"},
     "",
     403,
     host_refused,
     "",
     nullptr},
    // 3. Static files.
    {"unknown page",
     Variant::Plain,
     "GET",
     "/secret.txt",
     {"Host: 127.0.0.1"},
     "",
     404,
     not_found,
     "",
     nullptr},
    {"post of a page", Variant::Plain, "POST", "/", json_post, "{}", 404, not_found, "", nullptr},
    {"head of a page",
     Variant::Plain,
     "HEAD",
     "/orlavin.png",
     {"Host: 127.0.0.1"},
     "",
     404,
     "",
     "",
     nullptr},
    {"api without slash",
     Variant::Plain,
     "GET",
     "/api",
     {"Host: 127.0.0.1"},
     "",
     404,
     not_found,
     "",
     nullptr},
    // 4. Method.
    {"head of the state",
     Variant::Plain,
     "HEAD",
     "/api/state",
     {"Host: 127.0.0.1:{port}"},
     "",
     405,
     "",
     "X-Content-Type-Options: nosniff",
     nullptr},
    {"get of an action",
     Variant::Plain,
     "GET",
     "/api/start",
     {"Host: 127.0.0.1"},
     "",
     405,
     method,
     "",
     nullptr},
    {"put", Variant::Plain, "PUT", "/api/stop", with(json_post, {"Content-Length: 2"}), "{}", 405,
     method, "", nullptr},
    {"delete",
     Variant::Plain,
     "DELETE",
     "/api/state",
     {"Host: 127.0.0.1"},
     "",
     405,
     method,
     "",
     nullptr},
    // 5. Cross-site checks, before the session.
    {"no origin", Variant::Plain, "POST", "/api/stop",
     with(without(json_post, "Origin"), {"Content-Length: 2"}), "{}", 403, cross_site, "", nullptr},
    {"origin of another name", Variant::Plain, "POST", "/api/stop",
     with(without(json_post, "Origin"), {"Origin: http://localhost:{port}", "Content-Length: 2"}),
     "{}", 403, cross_site, "", nullptr},
    {"origin of the other scheme", Variant::Plain, "POST", "/api/stop",
     with(without(json_post, "Origin"), {"Origin: https://127.0.0.1:{port}", "Content-Length: 2"}),
     "{}", 403, cross_site, "", nullptr},
    {"marker true", Variant::Plain, "POST", "/api/stop",
     with(without(json_post, "X-Orlavin"), {"X-Orlavin: true", "Content-Length: 2"}), "{}", 403,
     cross_site, "", nullptr},
    {"text content type", Variant::Plain, "POST", "/api/stop",
     with(without(json_post, "Content-Type"), {"Content-Type: text/plain", "Content-Length: 2"}),
     "{}", 403, cross_site, "", nullptr},
    {"json type in capitals", Variant::Plain, "POST", "/api/stop",
     with(without(json_post, "Content-Type"),
          {"Content-Type: APPLICATION/JSON", "Content-Length: 2"}),
     "{}", 403, cross_site, "", nullptr},
    {"json type with charset", Variant::Plain, "POST", "/api/stop",
     with(without(json_post, "Content-Type"),
          {"Content-Type: application/json; charset=utf-8", "Content-Length: 2"}),
     "{}", 200, "{}", "", "stop"},
    {"cross-site before session", Variant::Login, "POST", "/api/stop",
     with(without(json_post, "X-Orlavin"), {"Content-Length: 2"}), "{}", 403, cross_site, "",
     nullptr},
    // 6. Session.
    {"state without session",
     Variant::Login,
     "GET",
     "/api/state",
     {"Host: 127.0.0.1:{port}"},
     "",
     401,
     sign_in,
     "",
     nullptr},
    {"action without session", Variant::Login, "POST", "/api/stop",
     with(json_post, {"Content-Length: 2"}), "{}", 401, sign_in, "", nullptr},
    {"unknown token",
     Variant::Login,
     "GET",
     "/api/state",
     {"Host: 127.0.0.1", "Cookie: orlavin_session=" + std::string(64, 'b')},
     "",
     401,
     sign_in,
     "",
     nullptr},
    {"token among other cookies",
     Variant::Login,
     "GET",
     "/api/state",
     {"Host: 127.0.0.1", "Cookie: theme=dark;   orlavin_session={token} ; lang=en"},
     "",
     200,
     "{}",
     "",
     "browser_state"},
    {"login goes on without session", Variant::Login, "POST", "/api/login",
     with(json_post, {"Content-Length: 40"}), R"({"username":"admin","password":"wrong!"})", 401,
     error("Invalid credentials."), "", nullptr},
    // 7. Body.
    {"empty body", Variant::Plain, "POST", "/api/stop", with(json_post, {"Content-Length: 0"}), "",
     400, bad_json, "", nullptr},
    {"broken json", Variant::Plain, "POST", "/api/stop", with(json_post, {"Content-Length: 1"}),
     "{", 400, bad_json, "", nullptr},
    {"no declared length", Variant::Plain, "POST", "/api/stop", json_post, "", 413, too_big, "",
     nullptr},
    {"one byte over the limit", Variant::Plain, "POST", "/api/stop",
     with(json_post, {"Content-Length: 12582913"}), "", 413, too_big,
     "Referrer-Policy: no-referrer", nullptr},
    {"body of a get is ignored",
     Variant::Plain,
     "GET",
     "/api/state",
     {"Host: 127.0.0.1", "Content-Length: 12582913"},
     "",
     200,
     "{}",
     "Connection: close",
     "browser_state"},
    {"malformed request line",
     Variant::Plain,
     "GET",
     "/a b c",
     {"Host: 127.0.0.1"},
     "",
     400,
     error("Could not read request."),
     "",
     nullptr},
    {"chunked body", Variant::Plain, "POST", "/api/stop",
     with(json_post, {"Transfer-Encoding: chunked"}), "2\r\n{}\r\n0\r\n\r\n", 413, too_big, "",
     nullptr},
    // 8-10. Login, logout, action names.
    {"login without login required", Variant::Plain, "POST", "/api/login",
     with(json_post, {"Content-Length: 2"}), "{}", 200, "{}", "", nullptr},
    {"logout on the plain listener", Variant::Plain, "POST", "/api/logout",
     with(json_post, {"Content-Length: 2"}), "{}", 200, "{}",
     "Set-Cookie: orlavin_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict", nullptr},
    {"post of the state", Variant::Plain, "POST", "/api/state",
     with(json_post, {"Content-Length: 2"}), "{}", 404, error("Unknown action."), "", nullptr},
    {"post of the report", Variant::Plain, "POST", "/api/report",
     with(json_post, {"Content-Length: 2"}), "{}", 404, error("Unknown action."), "", nullptr},
    {"remote-only action", Variant::Plain, "POST", "/api/remote_start",
     with(json_post, {"Content-Length: 2"}), "{}", 404, error("Unknown action."), "", nullptr},
    // 11. Hand-off.
    {"state with a query",
     Variant::Plain,
     "GET",
     "/api/state?t=1",
     {"Host: 127.0.0.1:{port}"},
     "",
     200,
     "{}",
     "Content-Type: application/json",
     "browser_state"},
    {"start", Variant::Plain, "POST", "/api/start", with(json_post, {"Content-Length: 2"}), "{}",
     200, "{}", "Cache-Control: no-store", "start"},
};

class RequestTable : public ::testing::TestWithParam<Case> {};

TEST_P(RequestTable, AnswersOnTheWire) {
    const Case& c = GetParam();
    test::FakeDesktop desktop;
    auto sessions = std::make_shared<web::SessionTable>();
    ASSERT_TRUE(sessions->add(good_token));
    web::WebServerStart start =
        test::start_test_server(settings_for(c.variant), desktop.dispatch(), sessions);
    ASSERT_TRUE(start.server) << start.error;
    const web::WebSettings& bound = start.server->settings();
    const auto fill = [&](std::string text) {
        text = replace_all(text, "{port}", std::to_string(bound.http_port));
        text = replace_all(text, "{other}", std::to_string(bound.http_port + 1));
        text = replace_all(text, "{https}", std::to_string(bound.https_port));
        return replace_all(text, "{token}", good_token);
    };
    std::vector<std::string> headers;
    for (const std::string& header : c.headers) {
        headers.push_back(fill(header));
    }
    const RawResponse response =
        test::raw_request(bound.http_port, c.method, c.target, headers, c.body);
    EXPECT_EQ(response.status, c.status);
    if (!c.body_text.empty() || c.status == 308 || std::string(c.method) == "HEAD") {
        EXPECT_EQ(response.body, c.body_text);
    }
    if (!c.header_check.empty()) {
        const std::string check = fill(c.header_check);
        const std::size_t colon = check.find(": ");
        EXPECT_EQ(response.header(check.substr(0, colon)), check.substr(colon + 2));
    }
    // Every answer carries the fixed security headers.
    EXPECT_EQ(response.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(response.header("Content-Security-Policy"),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
    if (c.desktop == nullptr) {
        EXPECT_EQ(desktop.call_count(), 0u);
    } else {
        ASSERT_EQ(desktop.call_count(), 1u);
        EXPECT_EQ(desktop.calls[0].first, c.desktop);
    }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (char ch : std::string(info.param.name)) {
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Steps, RequestTable, ::testing::ValuesIn(cases), case_name);

} // namespace
