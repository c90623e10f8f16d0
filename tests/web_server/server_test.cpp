// The real server on 127.0.0.1: login across both listeners, TLS, bodies at their limits,
// stopping with idle keep-alive clients, and port binding.

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/tcp_listener.hpp"
#include "support/program.hpp"
#include "support/test_support.hpp"
#include "web_test_support.hpp"

using namespace orlavin;

namespace {

const std::string admin_password = "correct horse battery";

const std::string& admin_hash() {
    static const std::string hash = web::hash_admin_password(admin_password).value();
    return hash;
}

web::WebSettings login_settings() {
    web::WebSettings settings;
    settings.enabled = true;
    settings.https = true;
    settings.require_login = true;
    settings.username = "admin";
    settings.password_hash = admin_hash();
    settings.http_port = 0;
    settings.https_port = 0;
    return settings;
}

web::WebSettings plain_settings() {
    web::WebSettings settings;
    settings.enabled = true;
    settings.http_port = 0;
    return settings;
}

httplib::Headers post_headers(const std::string& scheme, std::uint16_t port,
                              const std::string& cookie = "") {
    httplib::Headers headers = {{"Origin", scheme + "://127.0.0.1:" + std::to_string(port)},
                                {"X-Orlavin", "1"}};
    if (!cookie.empty()) {
        headers.emplace("Cookie", cookie);
    }
    return headers;
}

std::string login_body(const std::string& user, const std::string& password) {
    return web::Json{{"username", user}, {"password", password}}.dump();
}

// The "orlavin_session=..." part of a Set-Cookie value.
std::string cookie_of(const httplib::Result& result) {
    const std::string value = result->get_header_value("Set-Cookie");
    return value.substr(0, value.find(';'));
}

struct LoginServer {
    test::ManualClock clock;
    std::shared_ptr<web::SessionTable> sessions = std::make_shared<web::SessionTable>(clock.now());
    test::FakeDesktop desktop;
    web::WebServerStart start =
        test::start_test_server(login_settings(), desktop.dispatch(), sessions);
    std::uint16_t http_port() const { return start.server->settings().http_port; }
    std::uint16_t https_port() const { return start.server->settings().https_port; }
};

std::unique_ptr<httplib::SSLClient> tls_client(std::uint16_t port) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->enable_server_certificate_verification(false);
    return client;
}

TEST(Login, ThrottlePerListenerCookiesAndLogout) {
    LoginServer server;
    ASSERT_TRUE(server.start.server) << server.start.error;
    httplib::Client http("127.0.0.1", server.http_port());
    auto https_client = tls_client(server.https_port());
    const auto http_headers = post_headers("http", server.http_port());
    const auto https_headers = post_headers("https", server.https_port());

    auto first = http.Post("/api/login", http_headers, login_body("admin", admin_password),
                           "application/json");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "{}");
    const std::string set_cookie = first->get_header_value("Set-Cookie");
    EXPECT_TRUE(set_cookie.ends_with("; Path=/; HttpOnly; SameSite=Strict")) << set_cookie;
    EXPECT_EQ(cookie_of(first).size(), std::string("orlavin_session=").size() + 64);

    // The same listener within one second: refused even with the right password.
    auto again = http.Post("/api/login", http_headers, login_body("admin", admin_password),
                           "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 429);
    EXPECT_EQ(again->body, R"({"error":"Wait a moment before trying again."})");
    EXPECT_FALSE(again->has_header("Set-Cookie"));

    // The other listener throttles on its own, and marks its cookie Secure.
    auto secure = https_client->Post("/api/login", https_headers,
                                     login_body("admin", admin_password), "application/json");
    ASSERT_TRUE(secure);
    EXPECT_EQ(secure->status, 200);
    EXPECT_TRUE(secure->get_header_value("Set-Cookie").ends_with("; SameSite=Strict; Secure"));

    // A wrong user name and a wrong password get the same answer; an over-long password too.
    std::vector<std::string> refusals;
    for (const std::string& body :
         {login_body("Admin", admin_password), login_body("admin", admin_password + "!"),
          login_body("admin", std::string(1025, 'p')),
          web::Json{{"username", "admin"}, {"password", 12345678}}.dump()}) {
        server.clock.advance(std::chrono::seconds(1));
        auto refused = http.Post("/api/login", http_headers, body, "application/json");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401);
        refusals.push_back(refused->body);
    }
    for (const std::string& body : refusals) {
        EXPECT_EQ(body, R"({"error":"Invalid credentials."})");
    }

    // One table serves both listeners.
    const std::string cookie = cookie_of(first);
    auto state = https_client->Get("/api/state", {{"Cookie", cookie}});
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_EQ(server.desktop.calls.back().first, "browser_state");

    auto logout = http.Post("/api/logout", post_headers("http", server.http_port(), cookie), "{}",
                            "application/json");
    ASSERT_TRUE(logout);
    EXPECT_EQ(logout->status, 200);
    EXPECT_EQ(logout->get_header_value("Set-Cookie"),
              "orlavin_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
    auto after = http.Get("/api/state", {{"Cookie", cookie}});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 401);
    EXPECT_EQ(after->body, R"({"error":"Sign in to Orlavin."})");
}

TEST(Login, SixtyFifthSessionWaitsForAnExpiry) {
    LoginServer server;
    ASSERT_TRUE(server.start.server) << server.start.error;
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(
            server.sessions->add(std::string(63, 'a') + char('0' + i % 10) + std::to_string(i)));
    }
    httplib::Client http("127.0.0.1", server.http_port());
    const auto headers = post_headers("http", server.http_port());
    auto full =
        http.Post("/api/login", headers, login_body("admin", admin_password), "application/json");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->status, 429);
    EXPECT_EQ(full->body, R"({"error":"Too many sessions."})");
    EXPECT_FALSE(full->has_header("Set-Cookie"));

    server.clock.advance(web::session_lifetime);
    auto room =
        http.Post("/api/login", headers, login_body("admin", admin_password), "application/json");
    ASSERT_TRUE(room);
    EXPECT_EQ(room->status, 200);
    EXPECT_EQ(server.sessions->size(), 1u);
    auto state = http.Get("/api/state", {{"Cookie", cookie_of(room)}});
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
}

TEST(Bodies, LimitsAndNesting) {
    test::FakeDesktop desktop;
    web::WebServerStart start = test::start_test_server(plain_settings(), desktop.dispatch());
    ASSERT_TRUE(start.server) << start.error;
    const std::uint16_t port = start.server->settings().http_port;
    httplib::Client client("127.0.0.1", port);
    const auto headers = post_headers("http", port);

    // Exactly 12 MiB of JSON (one string) is read whole and reaches the desktop.
    std::string largest = "\"" + std::string(web::max_body_bytes - 2, 'x') + "\"";
    auto accepted = client.Post("/api/folder", headers, largest, "application/json");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
    ASSERT_EQ(desktop.call_count(), 1u);
    EXPECT_EQ(desktop.calls[0].second.get_ref<const std::string&>().size(), largest.size() - 2);

    struct Case {
        std::string body;
        int status;
    };
    const std::vector<Case> cases = {
        {std::string(64, '[') + std::string(64, ']'), 200},
        {"[[1]}", 400},
        {std::string(65, '[') + std::string(65, ']'), 400},
        {[] {
             std::string nested;
             for (int i = 0; i < 65; ++i) {
                 nested += "{\"a\":";
             }
             return nested + "1" + std::string(65, '}');
         }(),
         400},
        // Six million brackets in a 12 MiB body: refused without a deep recursion.
        {std::string(6000000, '[') + std::string(6000000, ']'), 400},
    };
    for (const Case& c : cases) {
        auto result = client.Post("/api/stop", headers, c.body, "application/json");
        ASSERT_TRUE(result) << c.body.size();
        EXPECT_EQ(result->status, c.status) << c.body.substr(0, 80);
        if (c.status == 400) {
            EXPECT_EQ(result->body, R"({"error":"Invalid JSON."})");
        }
    }
    // The server lives on.
    auto state = client.Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
}

TEST(Bodies, RefusedBodyKeepsTheConnectionInStep) {
    test::FakeDesktop desktop;
    web::WebServerStart start = test::start_test_server(plain_settings(), desktop.dispatch());
    ASSERT_TRUE(start.server) << start.error;
    const std::uint16_t port = start.server->settings().http_port;
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    auto refused = client.Post("/api/stop", {{"Origin", "http://elsewhere.example"}},
                               R"({"operation":"trace"})", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    auto next = client.Get("/api/state");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(desktop.call_count(), 1u);
}

TEST(Bodies, UnreadBodyEndsTheConnection) {
    test::FakeDesktop desktop;
    web::WebServerStart start = test::start_test_server(plain_settings(), desktop.dispatch());
    ASSERT_TRUE(start.server) << start.error;
    const std::uint16_t port = start.server->settings().http_port;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string post = "POST /api/stop HTTP/1.1\r\n" + host +
                             "Origin: http://127.0.0.1:" + std::to_string(port) +
                             "\r\nX-Orlavin: 1\r\nContent-Type: application/json\r\n";
    // What follows the headers is body, not a second request, and must not be answered as one.
    const std::string smuggled = "GET /api/state HTTP/1.1\r\n" + host + "\r\n";
    struct Case {
        std::string head;
        int status;
    };
    const std::vector<Case> cases = {
        {post + "Content-Length: 12582913\r\n\r\n", 413},
        {post + "Transfer-Encoding: chunked\r\n\r\n", 413},
        {"GET /api/state HTTP/1.1\r\n" + host + "Content-Length: 40\r\n\r\n", 200},
    };
    for (const Case& c : cases) {
        const std::string answer = test::raw_exchange(port, c.head + smuggled, 3000);
        EXPECT_EQ(test::parse_response(answer).status, c.status) << c.head;
        std::size_t responses = 0;
        for (std::size_t at = answer.find("HTTP/1.1 "); at != std::string::npos;
             at = answer.find("HTTP/1.1 ", at + 1)) {
            ++responses;
        }
        EXPECT_EQ(responses, 1u) << answer;
    }
    EXPECT_EQ(desktop.call_count(), 1u); // the GET's own request, not the smuggled one
}

TEST(HandOff, ReportDownloadAndDesktopErrors) {
    test::FakeDesktop desktop;
    web::WebServerStart start = test::start_test_server(plain_settings(), desktop.dispatch());
    ASSERT_TRUE(start.server) << start.error;
    httplib::Client client("127.0.0.1", start.server->settings().http_port);

    struct Case {
        web::Json reply;
        std::string disposition;
        std::string body;
    };
    const std::vector<Case> cases = {
        {{{"filename", "203.0.113.9 trace.txt"}, {"report", "line one\n"}},
         "attachment; filename*=UTF-8''203.0.113.9%20trace.txt",
         "line one\n"},
        {{{"filename", "Bericht \u00e4+1 (2).txt"}, {"report", ""}},
         "attachment; filename*=UTF-8''Bericht%20%C3%A4%2B1%20%282%29.txt",
         ""},
        {{{"filename", 5}, {"report", 7}}, "attachment; filename*=UTF-8''Orlavin.txt", ""},
        {"not an object", "attachment; filename*=UTF-8''Orlavin.txt", ""},
    };
    // Read raw: httplib's client would decode the percent escapes of the header.
    const std::uint16_t port = start.server->settings().http_port;
    for (const Case& c : cases) {
        desktop.reply = c.reply;
        const test::RawResponse result =
            test::raw_request(port, "GET", "/api/report", {"Host: 127.0.0.1"});
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(result.header("Content-Disposition"), c.disposition);
        EXPECT_EQ(result.body, c.body);
    }
    EXPECT_EQ(desktop.calls.back().first, "report");
    EXPECT_TRUE(desktop.calls.back().second.is_null());

    desktop.reply = platform::fail("Desktop is busy.");
    auto busy = client.Get("/api/state");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 400);
    EXPECT_EQ(busy->body, R"({"error":"Desktop is busy."})");

    // Replies go out as compact JSON with sorted keys, invalid UTF-8 replaced.
    desktop.reply = web::Json{{"b", 1}, {"a", "\xff"}};
    auto state = client.Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->body, "{\"a\":\"\xEF\xBF\xBD\",\"b\":1}");
}

TEST(KeepAlive, IdleConnectionsHoldUpNobody) {
    test::FakeDesktop desktop;
    web::WebServerStart start = test::start_test_server(plain_settings(), desktop.dispatch());
    ASSERT_TRUE(start.server) << start.error;
    const std::uint16_t port = start.server->settings().http_port;
    std::vector<std::unique_ptr<httplib::Client>> idle;
    for (int i = 0; i < 32; ++i) {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_keep_alive(true);
        ASSERT_TRUE(client->Get("/orlavin.png"));
        idle.push_back(std::move(client));
    }
    // Each idle connection would hold a pooled worker for the 5 s keep-alive time; a request
    // from another browser must not wait for them.
    httplib::Client other("127.0.0.1", port);
    const auto before = std::chrono::steady_clock::now();
    auto result = other.Get("/api/state");
    const auto taken = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_LT(taken, std::chrono::seconds(3));
}

TEST(Stop, BothListenersEndWithIdleKeepAliveClients) {
    test::FakeDesktop desktop;
    web::WebSettings settings = login_settings();
    settings.require_login = false;
    web::WebServerStart start = test::start_test_server(settings, desktop.dispatch());
    ASSERT_TRUE(start.server) << start.error;
    const web::WebSettings bound = start.server->settings();
    httplib::Client http("127.0.0.1", bound.http_port);
    http.set_keep_alive(true);
    auto https_client = tls_client(bound.https_port);
    https_client->set_keep_alive(true);
    ASSERT_TRUE(http.Get("/api/state"));
    ASSERT_TRUE(https_client->Get("/api/state"));

    auto running = start.server->running_listeners();
    EXPECT_EQ(running->load(), 2);
    const auto before = std::chrono::steady_clock::now();
    start.server.reset();
    // The keep-alive wait is 5 s; ending well before it shows the stop reached the idle ones.
    EXPECT_TRUE(test::wait_until([&] { return running->load() == 0; }, std::chrono::seconds(3)));
    RecordProperty("stop_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - before)
                                        .count()));
    // Both ports are free again.
    for (std::uint16_t port : {bound.http_port, bound.https_port}) {
        web::ListenError error;
        std::uint16_t again = port;
        EXPECT_GE(web::bind_listener(false, again, error).fd(), 0) << error.message;
    }
}

TEST(Bind, FallbackOnlyWhenAddressInUse) {
    web::ListenError error;
    std::uint16_t taken_port = 0;
    platform::TcpListener taken = web::bind_listener(false, taken_port, error);
    ASSERT_GE(taken.fd(), 0);
    ASSERT_NE(taken_port, 0);

    std::uint16_t port = taken_port;
    platform::TcpListener refused = web::bind_listener(false, port, error);
    EXPECT_LT(refused.fd(), 0);
    EXPECT_EQ(error.code, std::errc::address_in_use);
    EXPECT_EQ(error.message, "Could not listen on port " + std::to_string(taken_port) +
                                 ": Address already in use (os error 98)");

    platform::TcpListener moved = web::bind_listener(true, port, error);
    ASSERT_GE(moved.fd(), 0);
    EXPECT_NE(port, taken_port);
    EXPECT_EQ(moved.port(), port);

    // A start without fallback fails and keeps nothing bound; with it, the handle tells the
    // port the system chose.
    web::WebSettings settings = plain_settings();
    settings.https = true;
    settings.http_port = taken_port;
    {
        std::uint16_t probe = 0;
        platform::TcpListener free_port = web::bind_listener(false, probe, error);
        settings.https_port = probe;
    }
    web::WebServerStart failed = test::start_test_server(settings, {});
    EXPECT_FALSE(failed.server);
    EXPECT_TRUE(failed.address_in_use);
    EXPECT_EQ(failed.error, "Could not listen on port " + std::to_string(taken_port) +
                                ": Address already in use (os error 98)");
    std::uint16_t https_port = settings.https_port;
    EXPECT_GE(web::bind_listener(false, https_port, error).fd(), 0) << "HTTPS socket left open";

    web::StartOptions options;
    options.allowed_hosts = test::test_allowed_hosts;
    web::WebServerStart started = web::start_web_server(settings, {}, true, options);
    ASSERT_TRUE(started.server) << started.error;
    EXPECT_NE(started.server->settings().http_port, taken_port);
    EXPECT_EQ(started.server->settings().https_port, settings.https_port);
}

// A PEM pair made by the generator for the test PC's names, in files.
struct PemFiles {
    test::TempDir dir;
    std::string cert = (dir.path() / "cert.pem").string();
    std::string key = (dir.path() / "key.pem").string();
    web::PemPair pem;

    PemFiles() {
        pem = web::make_self_signed_certificate(test::test_allowed_hosts()).value();
        std::ofstream(cert) << pem.certificate;
        std::ofstream(key) << pem.private_key;
    }
};

TEST(Tls, TrustedCertificateReachesAddressAndName) {
    PemFiles files;
    web::WebSettings settings = plain_settings();
    settings.https = true;
    settings.https_port = 0;
    settings.cert_file = files.cert;
    settings.key_file = files.key;
    test::FakeDesktop desktop;
    web::WebServerStart start = test::start_test_server(settings, desktop.dispatch());
    ASSERT_TRUE(start.server) << start.error;
    const std::uint16_t port = start.server->settings().https_port;

    for (const std::string host : {"127.0.0.1", "localhost"}) {
        httplib::SSLClient client(host, port);
        client.set_ca_cert_path(files.cert.c_str());
        client.enable_server_certificate_verification(true);
        auto result = client.Get("/api/state");
        ASSERT_TRUE(result) << host << ": " << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 200) << host;
    }
}

TEST(Tls, GeneratedCertificateSpeaksTls12OrNewer) {
    web::WebSettings settings = plain_settings();
    settings.https = true;
    settings.https_port = 0;
    test::FakeDesktop desktop;
    web::WebServerStart start = test::start_test_server(settings, desktop.dispatch());
    ASSERT_TRUE(start.server) << start.error;
    const std::uint16_t port = start.server->settings().https_port;

    test::TempDir dir;
    const std::string log = (dir.path() / "s_client.log").string();
    {
        test::BackgroundProgram s_client({"openssl", "s_client", "-brief", "-connect",
                                          "127.0.0.1:" + std::to_string(port), "-servername",
                                          "localhost"},
                                         log);
        if (!s_client.started()) {
            GTEST_SKIP() << "openssl is not installed";
        }
        ASSERT_TRUE(
            test::wait_until([&] { return !s_client.running(); }, std::chrono::seconds(10)));
    }
    const std::string output = test::read_file(log);
    EXPECT_TRUE(output.find("Protocol version: TLSv1.3") != std::string::npos ||
                output.find("Protocol version: TLSv1.2") != std::string::npos)
        << output;
}

TEST(Tls, BrowserGoneMidAnswerLeavesTheServerRunning) {
    web::WebSettings settings = plain_settings();
    settings.https = true;
    settings.https_port = 0;
    test::FakeDesktop desktop;
    desktop.reply = web::Json{{"filename", "big.txt"}, {"report", std::string(8 << 20, 'r')}};
    web::WebServerStart start = test::start_test_server(settings, desktop.dispatch());
    ASSERT_TRUE(start.server) << start.error;
    const std::uint16_t port = start.server->settings().https_port;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(test::tls_request_then_reset(
            port,
            "GET /api/report HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
    }
    // Writing into the reset connections costs only those connections (a SIGPIPE would have
    // ended this process); the listener still answers.
    ASSERT_TRUE(test::wait_until([&] { return desktop.call_count() == 3; }));
    auto client = tls_client(port);
    desktop.reply = web::Json::object();
    auto result = client->Get("/api/state");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
}

TEST(Tls, UnreadableOrBadPemFilesStopTheStart) {
    test::TempDir dir;
    const std::string garbage = (dir.path() / "garbage.pem").string();
    std::ofstream(garbage) << "not a certificate\n";
    PemFiles good;
    PemFiles other;

    struct Case {
        std::string cert;
        std::string key;
        std::string error_part;
    };
    const std::vector<Case> cases = {
        {(dir.path() / "missing.pem").string(), good.key, "No such file or directory (os error 2)"},
        {good.cert, (dir.path() / "missing.pem").string(),
         "No such file or directory (os error 2)"},
        // The TLS library's own texts.
        {garbage, good.key, "PEM routines::no start line"},
        {good.cert, garbage, "DECODER routines::unsupported"},
        {good.cert, other.key, "key values mismatch"},
    };
    for (const Case& c : cases) {
        web::WebSettings settings = plain_settings();
        settings.https = true;
        settings.https_port = 0;
        settings.cert_file = c.cert;
        settings.key_file = c.key;
        web::WebServerStart start = test::start_test_server(settings, {});
        EXPECT_FALSE(start.server);
        EXPECT_NE(start.error.find(c.error_part), std::string::npos) << start.error;
    }
}

} // namespace
