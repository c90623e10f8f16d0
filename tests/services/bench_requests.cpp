#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "app/desktop_app.hpp"
#include "app/service_state.hpp"
#include "output_style/output_style.hpp"
#include "platform/ip_address.hpp"
#include "platform/tcp_listener.hpp"
#include "services/loop_thread.hpp"
#include "services/state_snapshot.hpp"

using namespace orlavin;
using app::Json;

namespace {

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

// Times `round_trip` (true when it got its answer) once per iteration after a pause long
// enough for the frame loop to fall asleep again, and reports the 50th and 99th percentiles.
template <typename RoundTrip>
void time_round_trips(benchmark::State& state, RoundTrip round_trip) {
    std::vector<double> millis;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto start = std::chrono::steady_clock::now();
        const bool answered = round_trip();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!answered) {
            state.SkipWithError("a round trip got no answer");
            break;
        }
        state.SetIterationTime(took.count());
        millis.push_back(took.count() * 1000.0);
    }
    if (!millis.empty()) {
        state.counters["p50_ms"] = percentile(millis, 0.50);
        state.counters["p99_ms"] = percentile(millis, 0.99);
    }
}

// A request's way from a sender thread into a frame loop that sleeps until it is woken (its
// 200 ms timer never fires first), through one frame and back. Between requests the loop goes
// back to sleep.
void BM_DispatchRoundTripIdleLoop(benchmark::State& state) {
    test::TempDir dir;
    test::LoopThread loop(dir.path());
    // The first frame's start-up work is not part of a request.
    (void)app::dispatch_to_desktop(loop.sender, "remote_finish", nullptr, loop.ctx);
    time_round_trips(state, [&] {
        return app::dispatch_to_desktop(loop.sender, "remote_finish", nullptr, loop.ctx).ok();
    });
}
BENCHMARK(BM_DispatchRoundTripIdleLoop)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// Three lanes at their cap (44 KB of trace-like lines with coloured hosts) and a ping run's
// 2 lanes x 4 hosts x 100 samples, each host with a ping log of as many lines.
std::unique_ptr<app::DesktopApp> full_app() {
    auto desk = std::make_unique<app::DesktopApp>();
    for (int i = 1; i <= 30; ++i) {
        output_style::host_colour(desk->host_colours, (192u << 24) | (2u << 8) | unsigned(i));
    }
    const std::string lines[] = {
        "  3    12 ms    11 ms    10 ms  192.0.2.17\n",
        "  4     *        *        *     Request timed out.\n",
        "Reply from 192.0.2.5: bytes=32 time=14ms TTL=57\n",
        "Connection established to 192.0.2.9 [open]\n",
    };
    for (unsigned lane = 0; lane < app::lane_count; ++lane) {
        std::string& log = desk->lane_logs[lane];
        for (std::size_t i = 0; log.size() < app::lane_log_limit - 60; ++i) {
            log += lines[(i + lane) % 4];
        }
    }
    desk->last_operation = run::Operation::Ping;
    for (unsigned lane : {run::lane_first, run::lane_second}) {
        for (int h = 0; h < 4; ++h) {
            const std::string host = "192.0.2." + std::to_string(lane * 10 + unsigned(h));
            for (int s = 0; s < 250; ++s) {
                const app::Sample rtt = s % 17 == 0 ? app::Sample() : app::Sample(10.0 + s % 7);
                if (app::keep_live_sample(desk->live_samples, lane, host, rtt)) {
                    ++desk->live_samples_dropped[lane][host];
                }
            }
            // One reply line per sample kept.
            std::string& log = desk->ping_logs[host];
            for (int s = 0; s < 100; ++s) {
                app::append_capped(log, "Reply from " + host + ": bytes=32 time=11ms TTL=57\n");
            }
        }
    }
    return desk;
}

void BM_StateSnapshotFullLanes(benchmark::State& state) {
    auto desk = full_app();
    for (auto _ : state) {
        Json snapshot = services::state_snapshot(*desk);
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_StateSnapshotFullLanes)->Unit(benchmark::kMicrosecond);

// What the GUI thread does for one "browser_state" request: the snapshot and its spans.
void BM_BrowserStateFullLanes(benchmark::State& state) {
    auto desk = full_app();
    for (auto _ : state) {
        Json snapshot = services::browser_state(*desk);
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_BrowserStateFullLanes)->Unit(benchmark::kMicrosecond);

std::uint16_t free_port() {
    platform::ListenFailure failure;
    return platform::listen_tcp_any(0, failure).port();
}

// The browser's state poll end to end: GET "/api/state" over a keep-alive connection on
// 127.0.0.1, through the real web server and the request channel into an idle frame loop, one
// frame, and back.
void BM_WebStateIntoIdleFrameLoop(benchmark::State& state) {
    test::TempDir dir;
    const std::uint16_t port = free_port();
    bool configured = false;
    // The loop's first frame starts the saved server, as the program's does.
    test::LoopThread loop(dir.path(), [&](app::DesktopApp& app) {
        if (!configured) {
            configured = true;
            app.service.webserver["enabled"] = true;
            app.service.webserver["https"] = false;
            app.service.webserver["http_port"] = port;
        }
    });
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_read_timeout(10);
    const auto poll = [&] {
        httplib::Result result = client.Get("/api/state");
        return result && result->status == 200;
    };
    // The first answer waits for the start; it is not part of a poll.
    if (!test::wait_until(poll)) {
        state.SkipWithError("the web server did not answer");
        return;
    }
    time_round_trips(state, poll);
}
BENCHMARK(BM_WebStateIntoIdleFrameLoop)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

} // namespace
