// Continuous ping of loopback: how well the cycles keep their one-second schedule, and what 64
// destinations plus the gateway cost. Durations come from the environment so that the long
// runs (ORLAVIN_PING_PACING_SECONDS=600, ORLAVIN_PING_SCALE_SECONDS=60) can be made by hand.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "diagnostics/ping.hpp"

using namespace orlavin::diagnostics;
namespace run = orlavin::run;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

int seconds_from_env(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * 4; // pages of 4 KiB
}

// Bytes the allocator has handed out and not got back, over all its arenas: what a leak would
// raise. Resident memory also creeps while the arenas' free pages get touched one by one.
long heap_in_use() {
    char* text = nullptr;
    std::size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (out == nullptr) {
        return 0;
    }
    malloc_info(0, out);
    std::fclose(out);
    const std::string xml(text, length);
    std::free(text);
    // After the last heap come the totals of all heaps.
    const std::string totals = xml.substr(std::min(xml.rfind("</heap>"), xml.size()));
    const auto size_after = [&](const std::string& tag) {
        const auto at = totals.find(tag);
        if (at == std::string::npos) {
            return 0L;
        }
        const auto size = totals.find("size=\"", at);
        return size == std::string::npos ? 0L : std::atol(totals.c_str() + size + 6);
    };
    return size_after("<system type=\"current\"") - size_after("<total type=\"fast\"") -
           size_after("<total type=\"rest\"");
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

void BM_PacingOfOneHost(benchmark::State& state) {
    const auto duration = std::chrono::seconds(seconds_from_env("ORLAVIN_PING_PACING_SECONDS", 20));
    for (auto _ : state) {
        auto [sender, receiver] = orlavin::platform::make_channel<run::RunEvent>();
        run::StopFlag stop{false};
        std::thread pinger([&, tx = std::move(sender)] { ping_loop("127.0.0.1", 1, tx, stop); });

        // A cycle's sample arrives a few microseconds after the cycle started.
        std::vector<Clock::time_point> starts;
        std::size_t lost = 0;
        const auto begin = Clock::now();
        while (Clock::now() - begin < duration) {
            if (auto event = receiver.recv_for(10ms)) {
                if (const auto* sample = std::get_if<run::events::PingSample>(&*event)) {
                    starts.push_back(Clock::now());
                    lost += sample->rtt_ms ? 0 : 1;
                }
            }
        }
        stop = true;
        pinger.join();

        std::vector<double> lateness_ms;
        for (std::size_t i = 1; i < starts.size(); ++i) {
            lateness_ms.push_back(
                std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1] - 1s).count());
        }
        const double drift_ms = starts.size() < 2
                                    ? 0
                                    : std::chrono::duration<double, std::milli>(
                                          starts.back() - starts.front() - (starts.size() - 1) * 1s)
                                          .count();
        state.counters["seconds"] = static_cast<double>(duration.count());
        state.counters["cycles"] = static_cast<double>(starts.size());
        state.counters["lost"] = static_cast<double>(lost);
        state.counters["late_p99_ms"] = percentile(lateness_ms, 0.99);
        state.counters["late_max_ms"] = percentile(lateness_ms, 1.0);
        state.counters["drift_ms"] = drift_ms;
    }
}
BENCHMARK(BM_PacingOfOneHost)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SixtyFourHostsAndGateway(benchmark::State& state) {
    const auto duration = std::chrono::seconds(seconds_from_env("ORLAVIN_PING_SCALE_SECONDS", 15));
    std::vector<std::string> hosts;
    for (int i = 1; i <= 64; ++i) {
        hosts.push_back("127.0.0." + std::to_string(i));
    }
    for (auto _ : state) {
        auto [sender, receiver] = orlavin::platform::make_channel<run::RunEvent>();
        run::StopFlag stop{false};
        const auto gateway = orlavin::platform::parse_ip_address("127.0.0.65");
        std::thread scope([&, tx = std::move(sender)] { ping_scope(hosts, tx, stop, gateway); });

        // The GUI side's share: taking every event off the channel.
        std::atomic<std::size_t> samples{0};
        std::thread consumer([&] {
            while (auto event = receiver.recv()) {
                samples += std::holds_alternative<run::events::PingSample>(*event) ? 1 : 0;
            }
        });

        // The first seconds start the threads and grow the allocator's pools: measure after.
        std::this_thread::sleep_for(3s);
        const long rss_before = resident_kib();
        const long heap_before = heap_in_use();
        const std::clock_t cpu_before = std::clock();
        const auto wall_before = Clock::now();
        const std::size_t samples_before = samples;
        std::this_thread::sleep_for(duration);
        const std::clock_t cpu_after = std::clock();
        const auto wall_after = Clock::now();
        const long rss_after = resident_kib();
        const long heap_after = heap_in_use();
        const std::size_t samples_after = samples;

        stop = true;
        scope.join();
        consumer.join();

        const double cpu_s = static_cast<double>(cpu_after - cpu_before) / CLOCKS_PER_SEC;
        const double wall_s = std::chrono::duration<double>(wall_after - wall_before).count();
        state.counters["seconds"] = wall_s;
        state.counters["samples"] = static_cast<double>(samples_after - samples_before);
        state.counters["cpu_pct_of_core"] = 100.0 * cpu_s / wall_s;
        state.counters["rss_kib"] = static_cast<double>(rss_after);
        state.counters["rss_growth_kib"] = static_cast<double>(rss_after - rss_before);
        state.counters["heap_in_use_kib"] = static_cast<double>(heap_after) / 1024;
        state.counters["heap_growth_bytes"] = static_cast<double>(heap_after - heap_before);
    }
}
BENCHMARK(BM_SixtyFourHostsAndGateway)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

// Stop latency of one ping thread waiting for its next cycle: the flag is set 300 ms into the
// wait and the time until the thread has returned is reported (the goal is under 30 ms).
void BM_StopDuringTheWait(benchmark::State& state) {
    std::vector<double> latencies;
    for (auto _ : state) {
        auto [sender, events] = orlavin::platform::make_channel<run::RunEvent>();
        run::StopFlag stop{false};
        std::atomic<bool> done{false};
        std::thread worker([&, sender = std::move(sender)] {
            ping_loop("127.0.0.1", run::lane_first, sender, stop);
            done = true;
        });
        // The first reply has come back once a sample arrives; the thread then waits.
        while (true) {
            auto event = events.recv_for(2s);
            if (!event || std::holds_alternative<run::events::PingSample>(*event)) {
                break;
            }
        }
        std::this_thread::sleep_for(300ms);
        const auto set = Clock::now();
        stop = true;
        while (!done) {
            std::this_thread::sleep_for(100us);
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - set).count());
        worker.join();
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["max_ms"] = latencies.back();
}
BENCHMARK(BM_StopDuringTheWait)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
