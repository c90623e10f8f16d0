// CPU use of the shell idling with the main window (the whole application frame) and a second
// window open, both drawn in turn by the program's own wait-and-draw loop (needs DISPLAY).

#include <atomic>
#include <fstream>
#include <thread>

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <sys/resource.h>

#include "platform/gtk/glib_loop.hpp"
#include "shell/frame_loop.hpp"
#include "shell/glfw_context.hpp"
#include "shell/startup.hpp"
#include "shell/windows.hpp"
#include "support/test_support.hpp"

namespace {

using namespace orlavin;

// User plus system time of the whole process, all threads included. Seconds and microseconds are
// added apart and then joined: 1.6 s user and 0.7 s system give 1 + 1,300,000 / 1e6 = 2.3.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_TwoWindowsIdleCpu(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        state.SkipWithError("needs DISPLAY (scripts/test.sh starts Xvfb)");
        return;
    }
    test::TempDir dir;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before create_app reads the folder.
    std::ofstream(dir.path() / "settings.json") << R"({"check_updates":false})";
    // The environment has to be in place before glib_loop and glfwInit below, since libraries
    // started there may read it once and keep what they found.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(),
           1);
    setenv("NO_AT_BRIDGE", "1", 1);
    platform::glib_loop();
    if (glfwInit() == GLFW_FALSE) {
        state.SkipWithError("GLFW does not start");
        return;
    }
    {
        auto windows = shell::DesktopWindows::create("Orlavin", shell::main_window_inner,
                                                     shell::main_window_minimum);
        auto ctx =
            std::make_shared<shell::GlfwContext>(*windows, std::vector<std::string>{"--offline"});
        auto app = shell::create_app(ctx, dir.path());
        windows->show_main();
        windows->open_second({"Orlavin Settings", {620, 680}, {500, 420}, true});
        // One pass of the loop: both windows are drawn between a single begin_frame and end_frame
        // of the shared context.
        auto frame = [&] {
            ctx->begin_frame();
            windows->main_frame([&] { shell::update(*app, ctx); });
            windows->second_frame([&] {
                ImGui::Begin("Settings");
                ImGui::Text("An idle second window");
                ImGui::End();
            });
            ctx->end_frame();
        };
        for (int i = 0; i < 10; ++i) { // start-up frames: first frame, fonts, layout
            glfwPollEvents();
            frame();
        }
        for (auto _ : state) {
            std::atomic<bool> over{false};
            // Ends the measurement from outside, as the loop may be asleep in wait() with nothing
            // to draw. The flag is set before the repaint request: the other way round, the loop
            // could wake, draw, still read false and go back to sleep.
            std::thread stopper([&] {
                std::this_thread::sleep_for(std::chrono::seconds(10));
                over = true;
                ctx->request_repaint();
            });
            const double before = cpu_seconds();
            const auto started = std::chrono::steady_clock::now();
            long frames = 0;
            while (!over) {
                ctx->wait();
                frame();
                // Counts the frame drawn for the stopper's wake-up too, so the figure is not
                // purely idle redraws.
                ++frames;
            }
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // The thread refers to locals of this iteration, and destroying a std::thread that is
            // still joinable ends the process.
            stopper.join();
            state.counters["cpu_percent"] = 100.0 * (cpu_seconds() - before) / wall;
            state.counters["idle_frames"] = static_cast<double>(frames);
        }
        // The order matters: on_exit needs both the app and the context, and the context, built on
        // *windows and alive until the block ends, is shut down while the windows still exist.
        shell::on_exit(*app, *ctx);
        ctx->shut_down();
        app.reset();
        windows.reset();
    }
    // Comes after the inner block, when the windows, app and context are gone, because GLFW must
    // not be used to destroy anything once it is terminated.
    glfwTerminate();
}
BENCHMARK(BM_TwoWindowsIdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
