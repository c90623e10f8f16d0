// The browser's state poll end to end: GET "/api/state" over a keep-alive connection on
// 127.0.0.1, through the real web server and the desktop-request channel into a frame loop that
// sleeps until it is woken, one frame, and back.

#include <algorithm>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "platform/tcp_listener.hpp"
#include "services/loop_thread.hpp"
#include "services/web_control.hpp"

using namespace orlavin;
using app::Json;

namespace {

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

std::uint16_t free_port() {
    platform::ListenFailure failure;
    return platform::listen_tcp_any(0, failure).port();
}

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
    // The first answer waits for the start; it is not part of a poll.
    if (!test::wait_until([&] {
            httplib::Result first = client.Get("/api/state");
            return first && first->status == 200;
        })) {
        state.SkipWithError("the web server did not answer");
        return;
    }
    std::vector<double> millis;
    for (auto _ : state) {
        // Long enough for the loop to fall asleep again, as between a browser's polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto start = std::chrono::steady_clock::now();
        httplib::Result result = client.Get("/api/state");
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!result || result->status != 200) {
            state.SkipWithError("a state poll failed");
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
BENCHMARK(BM_WebStateIntoIdleFrameLoop)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

} // namespace
