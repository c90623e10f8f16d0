// Stop latency and throughput of the command runners against fake tools.

#include <chrono>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "diagnostics/runners.hpp"
#include "support/test_support.hpp"

using namespace orlavin::diagnostics;
namespace run = orlavin::run;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

const std::string fake_tool = orlavin::test::fixture("fake_tool.sh").string();

// Time from setting the stop flag to the runner's return, with the tool in `mode`.
void stop_latency(benchmark::State& state, const char* mode) {
    for (auto _ : state) {
        run::StopFlag stop{false};
        std::atomic<bool> output_seen{false};
        Clock::time_point returned;
        std::thread runner([&] {
            run_command(fake_tool, {mode, "30"}, stop, 60s,
                        [&](std::string) { output_seen = true; });
            returned = Clock::now();
        });
        orlavin::test::wait_until([&] { return output_seen.load(); });
        std::this_thread::sleep_for(120ms); // into the tool's steady state
        const auto stopped_at = Clock::now();
        stop = true;
        runner.join();
        state.SetIterationTime(std::chrono::duration<double>(returned - stopped_at).count());
    }
}

void BM_StopLatencyStreaming(benchmark::State& state) {
    stop_latency(state, "stream");
}
void BM_StopLatencySilent(benchmark::State& state) {
    stop_latency(state, "sleep");
}
BENCHMARK(BM_StopLatencyStreaming)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopLatencySilent)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// CPU time of the whole process while a runner watches a silent tool for one second.
void BM_IdleRunnerCpu(benchmark::State& state) {
    for (auto _ : state) {
        run::StopFlag stop{false};
        run_command(fake_tool, {"sleep", "30"}, stop, 1s, [](std::string) {});
    }
}
BENCHMARK(BM_IdleRunnerCpu)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

constexpr long long stream_bytes = 100LL * 1000 * 1000;
const std::string generator = "yes 'hop  1  192.0.2.1  0.123 ms  0.456 ms  0.789 ms' | head -c " +
                              std::to_string(stream_bytes);

// 100 MB of tool output through run_captured_command.
void BM_CapturedThroughput(benchmark::State& state) {
    run::StopFlag stop{false};
    for (auto _ : state) {
        auto text = run_captured_command("sh", {"-c", generator}, stop, 120s);
        if (static_cast<long long>(text.size()) != stream_bytes) {
            state.SkipWithError("short output");
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * stream_bytes);
}
BENCHMARK(BM_CapturedThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same output read by cat into /dev/null: the baseline.
void BM_CatThroughput(benchmark::State& state) {
    run::StopFlag stop{false};
    for (auto _ : state) {
        auto text = run_captured_command("sh", {"-c", generator + " | cat >/dev/null"}, stop, 120s);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * stream_bytes);
}
BENCHMARK(BM_CatThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
