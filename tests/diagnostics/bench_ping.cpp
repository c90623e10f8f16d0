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
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Context switches of this process so far, voluntary and not.
long own_context_switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// CPU ticks (user + system) and context switches of another process, from /proc.
struct ProcessUse {
    long ticks = 0;
    long switches = 0;
};

ProcessUse process_use(pid_t pid) {
    ProcessUse use;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses and may hold blanks.
    const auto close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14 || i == 15) {
                use.ticks += std::atol(field.c_str());
            }
        }
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("voluntary_ctxt_switches:") ||
            line.starts_with("nonvoluntary_ctxt_switches:")) {
            use.switches += std::atol(line.c_str() + line.find(':') + 1);
        }
    }
    return use;
}

// `fping -l -p 1000` over the same hosts, beside our pings, for the side-by-side figure. Its
// output goes nowhere; it ends with the object.
class Fping {
public:
    explicit Fping(const std::vector<std::string>& hosts) {
        std::vector<std::string> args{"fping", "-l", "-p", "1000"};
        args.insert(args.end(), hosts.begin(), hosts.end());
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "fping", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Fping() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // False when fping could not be started or has ended (not installed, no ICMP permission).
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    ProcessUse use() const { return process_use(pid_); }

private:
    pid_t pid_ = -1;
};

// The pacing of one host as a ping run has it: ping_scope's shared stop signal between cycles.
void BM_PacingOfOneHost(benchmark::State& state) {
    const auto duration = std::chrono::seconds(seconds_from_env("ORLAVIN_PING_PACING_SECONDS", 20));
    for (auto _ : state) {
        auto [sender, receiver] = orlavin::platform::make_channel<run::RunEvent>();
        run::StopFlag stop{false};
        std::thread pinger(
            [&, tx = std::move(sender)] { ping_scope({"127.0.0.1"}, tx, stop, std::nullopt); });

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

        // fping pings the same hosts meanwhile: the same machine and load for both figures.
        std::vector<std::string> all_hosts = hosts;
        all_hosts.push_back("127.0.0.65");
        const Fping fping(all_hosts);

        // The first seconds start the threads and grow the allocator's pools: measure after.
        std::this_thread::sleep_for(3s);
        const long rss_before = resident_kib();
        const long heap_before = heap_in_use();
        const std::clock_t cpu_before = std::clock();
        const long switches_before = own_context_switches();
        const ProcessUse fping_before = fping.use();
        const auto wall_before = Clock::now();
        const std::size_t samples_before = samples;
        std::this_thread::sleep_for(duration);
        const std::clock_t cpu_after = std::clock();
        const long switches_after = own_context_switches();
        const ProcessUse fping_after = fping.use();
        const bool fping_ran = fping.running();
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
        state.counters["switches_per_s"] =
            static_cast<double>(switches_after - switches_before) / wall_s;
        if (fping_ran) {
            const double fping_cpu_s = static_cast<double>(fping_after.ticks - fping_before.ticks) /
                                       static_cast<double>(sysconf(_SC_CLK_TCK));
            state.counters["fping_cpu_pct_of_core"] = 100.0 * fping_cpu_s / wall_s;
            state.counters["fping_switches_per_s"] =
                static_cast<double>(fping_after.switches - fping_before.switches) / wall_s;
            state.counters["cpu_ratio_to_fping"] = fping_cpu_s > 0 ? cpu_s / fping_cpu_s : 0;
        } else {
            state.SetLabel("fping not run (scripts/setup.sh --test installs it)");
        }
        state.counters["rss_kib"] = static_cast<double>(rss_after);
        state.counters["rss_growth_kib"] = static_cast<double>(rss_after - rss_before);
        state.counters["heap_in_use_kib"] = static_cast<double>(heap_after) / 1024;
        state.counters["heap_growth_bytes"] = static_cast<double>(heap_after - heap_before);
    }
}
BENCHMARK(BM_SixtyFourHostsAndGateway)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

// Stop latency of a ping run of one host waiting for its next cycle: the flag is set 300 ms
// into the wait and the time until ping_scope has returned is reported (the goal is under
// 30 ms).
void BM_StopDuringTheWait(benchmark::State& state) {
    std::vector<double> latencies;
    for (auto _ : state) {
        auto [sender, events] = orlavin::platform::make_channel<run::RunEvent>();
        run::StopFlag stop{false};
        std::atomic<bool> done{false};
        std::thread worker([&, sender = std::move(sender)] {
            ping_scope({"127.0.0.1"}, sender, stop, std::nullopt);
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
