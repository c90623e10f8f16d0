// What Remote Access costs the GUI thread, measured while its worker retries as fast as it
// can against a service that refuses every connection, and what the worker spends on a job's
// upload and on account.bin.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "remote/remote.hpp"
#include "support/test_support.hpp"

namespace orlavin::remote {
namespace {

using namespace std::chrono_literals;

// Pauses pass at once, so the worker writes its status as often as it possibly can.
class InstantClock final : public WorkerClock {
public:
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(offset_ms_.load());
    }
    void sleep_for(std::chrono::milliseconds duration) override {
        offset_ms_ += duration.count();
        std::this_thread::yield();
    }

private:
    std::atomic<long long> offset_ms_{0};
};

class QuietDesktop final : public DesktopLink {
public:
    platform::Result<Json> dispatch(const std::string&, const Json&) override {
        return platform::fail("Desktop is busy.");
    }
    void request_repaint() override {}
    void send_device_key(platform::Result<Json>, bool) override {}
    void set_clipboard_text(const std::string&) override {}
};

struct Bed {
    orlavin::test::TempDir dir;
    RemoteEnvironment env;
    Json credentials = {{"token", "bench-token"}, {"share_key", "KEY"}};
    std::string message;
    bool busy = false;
    std::shared_ptr<RemoteSession> session;
    std::string main_status;
    RemoteAccess access{env,  dir.path(), credentials, message,
                        busy, session,    main_status, std::make_shared<QuietDesktop>()};

    Bed() {
        std::ofstream(dir.path() / "machine-id") << "0123456789abcdef0123456789abcdef\n";
        env.keys = {dir.path() / "state" / "key", dir.path() / "machine-id", 1000};
        env.service = account_service_at(
            "https://127.0.0.1:" + std::to_string(orlavin::test::closed_local_port()), "");
        env.clock = std::make_shared<InstantClock>();
    }
    ~Bed() {
        if (session) {
            session->stop();
            session->wait_ended(10s);
        }
    }
};

double micros(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// The median, the 99th percentile and the worst of the timed calls, in microseconds: a frame
// is late by the worst, so that is the figure that counts against the 20 ms goal.
void report_spread(benchmark::State& state, std::vector<double>& times) {
    if (times.empty()) {
        return;
    }
    std::sort(times.begin(), times.end());
    state.counters["p50_us"] = times[times.size() / 2];
    state.counters["p99_us"] = times[times.size() * 99 / 100];
    state.counters["worst_us"] = times.back();
}

// The status bar and settings window read this every frame.
void BM_StatusSnapshotWhileTheWorkerRetries(benchmark::State& state) {
    Bed bed;
    start_remote_access(bed.access);
    // Let the worker fail a few cycles first, so it is busy writing when we read.
    orlavin::test::wait_until([&] { return !remote_status_snapshot(bed.access).status.empty(); },
                              5s);
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        RemoteStatusSnapshot snapshot = remote_status_snapshot(bed.access);
        times.push_back(micros(std::chrono::steady_clock::now() - start));
        benchmark::DoNotOptimize(snapshot);
    }
    report_spread(state, times);
}
BENCHMARK(BM_StatusSnapshotWhileTheWorkerRetries);

// Starting a session (a thread and a connection id) and dropping it, both on the GUI thread.
void BM_StartAndDropASession(benchmark::State& state) {
    Bed bed;
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        start_remote_access(bed.access);
        bed.session.reset();
        times.push_back(micros(std::chrono::steady_clock::now() - start));
    }
    report_spread(state, times);
}
BENCHMARK(BM_StartAndDropASession);

// The upload of a job whose lanes hold a megabyte each and whose pings have 100 samples.
void BM_JobPayloadOfALargeSnapshot(benchmark::State& state) {
    Json hosts = Json::array();
    for (int h = 0; h < 4; ++h) {
        Json samples = Json::array();
        for (int i = 0; i < 100; ++i) {
            samples.push_back({i + 1, "", 12.5});
        }
        hosts.push_back({{"host", "10.0.0." + std::to_string(h)},
                         {"color", "#75baff"},
                         {"samples", samples},
                         {"text", std::string(20000, 'p')}});
    }
    const Json snapshot = {{"outputs",
                            {{"info", std::string(1 << 20, 'i')},
                             {"left", std::string(1 << 20, 'l')},
                             {"right", std::string(1 << 20, 'r')}}},
                           {"ping", {{"left", hosts}, {"right", hosts}}},
                           {"operation", "trace"},
                           {"lane_status", {{"info", "Done"}, {"left", "Done"}, {"right", "Done"}}},
                           {"status", "Finished"}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(remote_job_payload(snapshot));
    }
}
BENCHMARK(BM_JobPayloadOfALargeSnapshot);

void BM_SaveAndLoadCredentials(benchmark::State& state) {
    Bed bed;
    const auto file = bed.dir.path() / "settings" / "account.bin";
    for (auto _ : state) {
        benchmark::DoNotOptimize(save_credentials(file, bed.credentials, bed.env.keys));
        benchmark::DoNotOptimize(load_credentials(file, bed.env.keys));
    }
}
BENCHMARK(BM_SaveAndLoadCredentials);

} // namespace
} // namespace orlavin::remote
