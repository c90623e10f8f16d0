// CPU use of the real program with its window open and no run (needs DISPLAY).

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace {

// Samples the child's CPU ticks twice, ten seconds apart, and turns the difference into a share of
// one core: at 100 ticks a second, 50 ticks over 10 s give 5 percent.
void BM_IdleWindowCpu(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        state.SkipWithError("needs DISPLAY (scripts/test.sh starts Xvfb)");
        return;
    }
    orlavin::test::TempDir dir;
    const std::string binary = std::string(ORLAVIN_BINARY_DIR) + "/src/main/orlavin";
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) {
            // Set after the fork, so only the child sees them: it reads and writes its settings in
            // the temporary folder, while the benchmark's own environment stays as it was.
            setenv("LOCALAPPDATA", dir.path().c_str(), 1);
            setenv("HOME", dir.path().c_str(), 1);
            execl(binary.c_str(), binary.c_str(), "--offline", static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit leaves at once, without running the exit
            // handlers the child inherited from the benchmark process.
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::seconds(2)); // start-up and first frames
        const long before = orlavin::test::process_cpu_ticks(child);
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const long used = orlavin::test::process_cpu_ticks(child) - before;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        state.counters["cpu_percent"] =
            100.0 * static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
    }
}
BENCHMARK(BM_IdleWindowCpu)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
