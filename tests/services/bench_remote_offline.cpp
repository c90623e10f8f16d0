// The GUI thread's frames while Remote Access cannot reach its account service: the session
// worker retries every 5 s on its own thread, and no frame should wait for it. Each frame here
// is the whole frame loop step without drawing, taken every 5 ms for 11 s (three attempts).

#include <algorithm>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "remote/remote.hpp"
#include "services/services.hpp"
#include "shell/frame_loop.hpp"
#include "shell/startup.hpp"
#include "support/test_context.hpp"

using namespace orlavin;

namespace {

void frames_while_retrying(benchmark::State& state, bool registered) {
    test::TempDir dir;
    auto ctx = std::make_shared<test::TestContext>();
    ctx->args = {"orlavin"};
    auto app = shell::create_app(ctx, dir.path() / "settings");
    auto env = std::make_shared<remote::RemoteEnvironment>();
    env->service = remote::account_service_at("https://127.0.0.1:" +
                                              std::to_string(test::closed_local_port()));
    env->keys.secret_file = dir.path() / "state" / "account-key";
    app->service.remote_environment = env;
    app->service.check_updates = false;
    if (registered) {
        app->service.device_credentials = {{"token", "device-token"}};
    }
    std::vector<double> millis;
    for (auto _ : state) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(11);
        while (std::chrono::steady_clock::now() < end) {
            const auto start = std::chrono::steady_clock::now();
            shell::update(*app, ctx);
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            millis.push_back(took.count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (registered && (!app->service.remote_session || app->service.remote_session->ended())) {
        state.SkipWithError("no session was retrying");
        return;
    }
    std::sort(millis.begin(), millis.end());
    state.counters["frames"] = static_cast<double>(millis.size());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["p99_ms"] = millis[millis.size() * 99 / 100];
    state.counters["max_ms"] = millis.back();
}

void BM_FramesWhileRemoteAccessRetries(benchmark::State& state) {
    frames_while_retrying(state, true);
}
void BM_FramesWithoutRemoteAccess(benchmark::State& state) {
    frames_while_retrying(state, false);
}
BENCHMARK(BM_FramesWhileRemoteAccessRetries)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramesWithoutRemoteAccess)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
