// Web server figures: static GETs over one keep-alive connection (ours beside a bare httplib
// server with the same file), a request while 64 idle keep-alive connections are held, and one
// login beside one PBKDF2 of 600,000 iterations.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "web/web.hpp"

using namespace orlavin;

namespace {

web::WebSettings bench_settings() {
    web::WebSettings settings;
    settings.enabled = true;
    settings.http_port = 0;
    return settings;
}

web::Dispatch idle_desktop() {
    return [](const std::string&, web::Json) -> platform::Result<web::Json> {
        return web::Json{{"running", false}};
    };
}

web::StartOptions bench_options() {
    web::StartOptions options;
    options.allowed_hosts = [] {
        return web::allowed_hosts_from("", {}, {});
    };
    options.local_addresses = [] {
        return std::vector<std::string>();
    };
    return options;
}

void BM_StaticGetKeepAlive(benchmark::State& state) {
    web::WebServerStart start =
        web::start_web_server(bench_settings(), idle_desktop(), false, bench_options());
    if (!start.server) {
        state.SkipWithError(start.error.c_str());
        return;
    }
    httplib::Client client("127.0.0.1", start.server->settings().http_port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    for (auto _ : state) {
        auto result = client.Get("/orlavin.png");
        if (!result || result->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(result->body.size());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StaticGetKeepAlive)->UseRealTime()->MinTime(2.0);

// The peer: httplib serving the same bytes on its own, with TCP_NODELAY.
void BM_StaticGetKeepAlivePeer(benchmark::State& state) {
    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1000000);
    const std::string png(14755, 'p');
    server.Get("/orlavin.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(png, "image/png");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) {
        std::this_thread::yield();
    }
    {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        for (auto _ : state) {
            auto result = client.Get("/orlavin.png");
            if (!result) {
                state.SkipWithError("request failed");
                break;
            }
            benchmark::DoNotOptimize(result->body.size());
        }
    }
    server.stop();
    thread.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StaticGetKeepAlivePeer)->UseRealTime()->MinTime(2.0);

void BM_RequestBesideIdleConnections(benchmark::State& state) {
    web::WebServerStart start =
        web::start_web_server(bench_settings(), idle_desktop(), false, bench_options());
    if (!start.server) {
        state.SkipWithError(start.error.c_str());
        return;
    }
    const std::uint16_t port = start.server->settings().http_port;
    std::vector<std::unique_ptr<httplib::Client>> idle;
    for (int i = 0; i < state.range(0); ++i) {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_keep_alive(true);
        if (!client->Get("/api/state")) {
            state.SkipWithError("idle client failed");
            return;
        }
        idle.push_back(std::move(client));
    }
    std::vector<double> times;
    for (auto _ : state) {
        // A new browser each time: its connection, its request.
        httplib::Client other("127.0.0.1", port);
        const auto before = std::chrono::steady_clock::now();
        auto result = other.Get("/api/state");
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
                .count());
        if (!result || result->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        state.counters["p50_ms"] = times[times.size() / 2];
        state.counters["p99_ms"] = times[times.size() * 99 / 100];
        state.counters["max_ms"] = times.back();
    }
}
BENCHMARK(BM_RequestBesideIdleConnections)->Arg(0)->Arg(64)->UseRealTime()->Iterations(500);

// From dropping the handle until both listener threads have ended, with an idle keep-alive
// client on each listener.
void BM_StopWithIdleClients(benchmark::State& state) {
    web::WebSettings settings = bench_settings();
    settings.https = true;
    settings.https_port = 0;
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        web::WebServerStart start =
            web::start_web_server(settings, idle_desktop(), false, bench_options());
        if (!start.server) {
            state.SkipWithError(start.error.c_str());
            break;
        }
        httplib::Client http("127.0.0.1", start.server->settings().http_port);
        http.set_keep_alive(true);
        httplib::SSLClient https("127.0.0.1", start.server->settings().https_port);
        https.enable_server_certificate_verification(false);
        https.set_keep_alive(true);
        if (!http.Get("/api/state") || !https.Get("/api/state")) {
            state.SkipWithError("request failed");
            break;
        }
        auto running = start.server->running_listeners();
        state.ResumeTiming();
        const auto before = std::chrono::steady_clock::now();
        start.server.reset();
        while (running->load() != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        worst = std::max(worst, std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - before)
                                    .count());
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_StopWithIdleClients)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_Pbkdf2(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            web::pbkdf2_sha256_hex("00112233445566778899aabbccddeeff", "correct horse battery"));
    }
}
BENCHMARK(BM_Pbkdf2)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoginRequest(benchmark::State& state) {
    web::WebSettings settings = bench_settings();
    settings.require_login = true;
    settings.username = "admin";
    settings.password_hash = web::hash_admin_password("correct horse battery").value();
    // A clock that moves two seconds per look, so the one-a-second throttle never refuses and
    // old sessions expire before the table fills.
    auto ticks = std::make_shared<std::atomic<std::int64_t>>(0);
    web::StartOptions options = bench_options();
    options.sessions = std::make_shared<web::SessionTable>([ticks] {
        return web::Clock::time_point(std::chrono::seconds(ticks->fetch_add(2000) + 2000));
    });
    web::WebServerStart start = web::start_web_server(settings, idle_desktop(), false, options);
    if (!start.server) {
        state.SkipWithError(start.error.c_str());
        return;
    }
    const std::uint16_t port = start.server->settings().http_port;
    httplib::Client client("127.0.0.1", port);
    const httplib::Headers headers = {{"Origin", "http://127.0.0.1:" + std::to_string(port)},
                                      {"X-Orlavin", "1"}};
    const std::string body = R"({"username":"admin","password":"correct horse battery"})";
    for (auto _ : state) {
        auto result = client.Post("/api/login", headers, body, "application/json");
        if (!result || result->status != 200) {
            state.SkipWithError("login failed");
            break;
        }
    }
}
BENCHMARK(BM_LoginRequest)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
