// The desktop window's frame cost beside a minimal Dear ImGui + GLFW + OpenGL 3 program of the
// same size, in one run on one Xvfb under Mesa's software renderer: frame time (p50, from the
// frame's start to the end of its swap) and process CPU while the program pings 64 loopback
// addresses and the minimal one redraws ten times a second; the program idle with a focused
// text field (its caret blinking); and both with the pointer moving 60 times a second over a
// part of the window where nothing changes. Needs root (the ping runs in a namespace with
// only a loopback), Xvfb, xwd and xdotool.

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/frame_stats.hpp"
#include "support/netns.hpp"
#include "support/program_window.hpp"
#include "support/test_support.hpp"
#include "support/x_screen.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace orlavin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto measured = 10s;

// The minimal program on `display`, ended with its owner.
class Minimal {
public:
    Minimal(const std::string& display, int width, int height, const fs::path& stats) {
        std::vector<std::string> env_text{"DISPLAY=" + display, "LIBGL_ALWAYS_SOFTWARE=1",
                                          "ORLAVIN_FRAME_STATS=" + stats.string()};
        std::vector<std::string> args{ORLAVIN_MINIMAL_WINDOW, std::to_string(width),
                                      std::to_string(height)};
        std::vector<char*> envp = test::exec_array(env_text);
        std::vector<char*> argv = test::exec_array(args);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = 0;
        }
    }
    ~Minimal() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Minimal(const Minimal&) = delete;
    Minimal& operator=(const Minimal&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

// Moves the pointer 60 times a second between two points of the screen for as long as it
// lives, through XTest, as a hand on a mouse does.
class PointerMover {
public:
    PointerMover(const std::string& display, int x, int y)
        : thread_([this, display, x, y] { move(display, x, y); }) {}
    ~PointerMover() {
        stop_ = true;
        thread_.join();
    }
    PointerMover(const PointerMover&) = delete;
    PointerMover& operator=(const PointerMover&) = delete;
    long moves() const { return moves_; }

private:
    void move(const std::string& display, int x, int y) {
        Display* dpy = XOpenDisplay(display.c_str());
        if (dpy == nullptr) {
            return;
        }
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            XTestFakeMotionEvent(dpy, -1, x + static_cast<int>(moves_ % 8), y, CurrentTime);
            XFlush(dpy);
            ++moves_;
            next += std::chrono::microseconds(16'667);
            std::this_thread::sleep_until(next);
        }
        XCloseDisplay(dpy);
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> moves_{0};
    std::thread thread_;
};

struct Measured {
    double cpu_percent = 0;
    double frame_p50_ms = 0;
    long frames = 0;
    long rendered = 0;
};

// CPU share of one core used by `pid`, and its frames, over `measured` from now.
Measured measure(pid_t pid, const fs::path& stats) {
    const std::size_t from = test::read_frame_lines(stats).size();
    const long before = test::process_cpu_ticks(pid);
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(measured);
    const long used = test::process_cpu_ticks(pid) - before;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::vector<test::FrameLine> lines = test::read_frame_lines(stats);
    Measured m;
    m.cpu_percent =
        100.0 * static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
    m.frame_p50_ms = test::rendered_p50_ms(lines, from);
    m.frames = static_cast<long>(lines.size() - std::min(from, lines.size()));
    m.rendered = test::rendered_since(lines, from);
    return m;
}

std::string hosts_64() {
    std::string list;
    for (int i = 1; i <= 64; ++i) {
        list += (i > 1 ? "," : "") + std::string("127.0.0.") + std::to_string(i);
    }
    return list;
}

void BM_FrameCostBesideMinimalImGui(benchmark::State& state) {
    const std::string why = test::program_window_unavailable();
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::string binary = test::built_program().string();
    for (auto _ : state) {
        test::XvfbServer screen("1280x1024x24");
        test::NetNamespace netns("bench-frames");
        test::TempDir home;
        const fs::path stats = home.path() / "frames.txt";
        int width = 0;
        int height = 0;

        // The program pinging 64 loopback hosts.
        Measured ping;
        {
            test::ProgramWindow program(
                binary, screen.display(), home.path() / "ping", netns.name(),
                {"ORLAVIN_TEST_RUN=ping " + hosts_64(),
                 "ORLAVIN_FRAME_STATS=" + (home.path() / "ping.txt").string()});
            if (!program.find_window()) {
                state.SkipWithError("the program's window did not appear");
                return;
            }
            width = program.width();
            height = program.height();
            const auto running = program.shot_when(
                [](const test::Shot& s) { return !s.boxes(test::hex(0xb83232)).empty(); }, 30s);
            if (!running) {
                state.SkipWithError("the ping run did not start");
                return;
            }
            std::this_thread::sleep_for(3s);
            ping = measure(program.pid(), home.path() / "ping.txt");
            program.terminate(20s);
        }

        // The minimal program at ten frames a second, then with the pointer moving.
        Measured minimal;
        Measured minimal_pointer;
        {
            Minimal window(screen.display(), width, height, stats);
            std::this_thread::sleep_for(2s);
            minimal = measure(window.pid(), stats);
            PointerMover mover(screen.display(), 8, height / 2);
            std::this_thread::sleep_for(1s);
            minimal_pointer = measure(window.pid(), stats);
        }

        // The program idle: a focused destinations field, then the pointer moving over the
        // panel's left margin, where nothing reacts to it.
        Measured caret;
        Measured pointer;
        {
            test::ProgramWindow program(
                binary, screen.display(), home.path() / "idle", netns.name(),
                {"ORLAVIN_FRAME_STATS=" + (home.path() / "idle.txt").string()});
            if (!program.find_window()) {
                state.SkipWithError("the program's window did not appear");
                return;
            }
            const auto fields = program.shot_when(
                [](const test::Shot& s) { return !s.boxes(test::hex(0x2c2c2c)).empty(); }, 20s);
            if (!fields) {
                state.SkipWithError("no text field in the window");
                return;
            }
            const auto field = fields->boxes(test::hex(0x2c2c2c)).front();
            program.click((field[0] + field[2]) / 2, (field[1] + field[3]) / 2);
            std::this_thread::sleep_for(3s);
            caret = measure(program.pid(), home.path() / "idle.txt");
            PointerMover mover(screen.display(), program.main_window().x + 4,
                               program.main_window().y + program.height() / 2);
            std::this_thread::sleep_for(1s);
            pointer = measure(program.pid(), home.path() / "idle.txt");
            program.terminate(20s);
        }

        state.counters["ping_cpu_percent"] = ping.cpu_percent;
        state.counters["ping_frame_p50_ms"] = ping.frame_p50_ms;
        state.counters["ping_frames"] = static_cast<double>(ping.frames);
        state.counters["ping_rendered"] = static_cast<double>(ping.rendered);
        state.counters["minimal_cpu_percent"] = minimal.cpu_percent;
        state.counters["minimal_frame_p50_ms"] = minimal.frame_p50_ms;
        state.counters["minimal_frames"] = static_cast<double>(minimal.frames);
        state.counters["frame_time_ratio"] =
            minimal.frame_p50_ms > 0 ? ping.frame_p50_ms / minimal.frame_p50_ms : 0;
        state.counters["ping_cpu_ratio"] =
            minimal.cpu_percent > 0 ? ping.cpu_percent / minimal.cpu_percent : 0;
        state.counters["caret_cpu_percent"] = caret.cpu_percent;
        state.counters["caret_rendered"] = static_cast<double>(caret.rendered);
        state.counters["pointer_cpu_percent"] = pointer.cpu_percent;
        state.counters["pointer_frames"] = static_cast<double>(pointer.frames);
        state.counters["pointer_rendered"] = static_cast<double>(pointer.rendered);
        state.counters["minimal_pointer_cpu_percent"] = minimal_pointer.cpu_percent;
        state.counters["minimal_pointer_frames"] = static_cast<double>(minimal_pointer.frames);
    }
}
BENCHMARK(BM_FrameCostBesideMinimalImGui)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
