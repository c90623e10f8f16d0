// The ping graphs' costs: one frame of both graphs with 64 hosts of 100 samples, live and from
// the history; the window reads when the history position moves; and the real program's CPU
// use while it shows a live graph of 8 hosts and nothing else happens.

#include <chrono>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <unistd.h>

#include "app/desktop_app.hpp"
#include "app/sample_history.hpp"
#include "support/netns.hpp"
#include "support/program_window.hpp"
#include "support/test_support.hpp"
#include "support/x_screen.hpp"
#include "support/xvfb.hpp"
#include "ui/main_window.hpp"
#include "ui/theme.hpp"

namespace {

using namespace orlavin;
using namespace std::chrono_literals;

constexpr int hosts = 64;

// A toolkit context of its own with the program's fonts and theme.
class Context {
public:
    Context() {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 840);
        io.DeltaTime = 1.0f / 60.0f;
        // As the program's OpenGL 3 renderer: draw lists may pass 65,536 vertices.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        ui::setup_fonts_and_theme(1.0f);
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~Context() { ImGui::DestroyContext(context_); }

private:
    ImGuiContext* context_ = nullptr;
};

// A ping run's app with both graphs on and `samples` per host of both lanes; the pointer over
// the left graph so that the hover test runs too.
app::DesktopApp ping_app(int samples) {
    app::DesktopApp app;
    app.last_operation = run::Operation::Ping;
    app.graph_toggles[1] = true;
    app.graph_toggles[2] = true;
    for (unsigned lane : {1u, 2u}) {
        for (int h = 0; h < hosts; ++h) {
            const std::string host = "10.0." + std::to_string(lane) + "." + std::to_string(h);
            for (int i = 0; i < samples; ++i) {
                const app::Sample sample =
                    i % 17 == 0 ? app::Sample{} : app::Sample{1.0 + (i * 7 + h) % 40};
                (void)app::store_sample(app.sample_files, lane, host, sample);
                app::keep_live_sample(app.live_samples, lane, host, sample);
            }
        }
    }
    ImGui::GetIO().MousePos = ImVec2(200, 600);
    return app;
}

void graph_frame(app::DesktopApp& app) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1100, 840));
    ImGui::Begin("main", nullptr, ImGuiWindowFlags_NoDecoration);
    ui::output_panes_ui(app, 526.0f, 526.0f, 400.0f, false);
    ImGui::End();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
}

void BM_PingGraphsFrameLive(benchmark::State& state) {
    Context context;
    app::DesktopApp app = ping_app(100);
    for (auto _ : state) {
        graph_frame(app);
    }
}
BENCHMARK(BM_PingGraphsFrameLive)->Unit(benchmark::kMicrosecond);

// Both graphs scrolled back to a window of the history that is already on screen.
void BM_PingGraphsFrameHistory(benchmark::State& state) {
    Context context;
    app::DesktopApp app = ping_app(300);
    app.graph_history_position[1] = 200;
    app.graph_history_position[2] = 200;
    graph_frame(app);
    for (auto _ : state) {
        graph_frame(app);
    }
}
BENCHMARK(BM_PingGraphsFrameHistory)->Unit(benchmark::kMicrosecond);

// One history position change: every one of the lane's 64 windows is read from its file.
void BM_HistoryScrollReads64Windows(benchmark::State& state) {
    app::SampleFiles files;
    for (int h = 0; h < hosts; ++h) {
        for (int i = 0; i < 1000; ++i) {
            (void)app::store_sample(files, 1, "10.0.0." + std::to_string(h), 1.0 + i % 40);
        }
    }
    app::HistoryWindows windows;
    std::uint64_t end = 100;
    for (auto _ : state) {
        end = end >= 1000 ? 100 : end + 1;
        app::refresh_history_windows(windows, files[1], end);
        benchmark::DoNotOptimize(windows.entries.data());
    }
    state.counters["reads_per_change"] = benchmark::Counter(
        static_cast<double>(windows.file_reads) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_HistoryScrollReads64Windows)->Unit(benchmark::kMicrosecond);

// The same position change as a whole frame of both graphs.
void BM_PingGraphsFrameWhileScrolling(benchmark::State& state) {
    Context context;
    app::DesktopApp app = ping_app(300);
    std::uint64_t end = 100;
    for (auto _ : state) {
        end = end >= 300 ? 100 : end + 1;
        app.graph_history_position[1] = end;
        app.graph_history_position[2] = end;
        graph_frame(app);
    }
}
BENCHMARK(BM_PingGraphsFrameWhileScrolling)->Unit(benchmark::kMicrosecond);

// The real program pinging 8 loopback hosts, the pointer still: its CPU share of one core over
// 10 seconds, with both panes showing text (argument 0) or their live graphs (1). A run repaints
// ten times a second, so the difference is what the graphs cost.
void BM_IdleLiveGraphCpu(benchmark::State& state) {
    const bool graphs = state.range(0) != 0;
    const std::string why = test::program_window_unavailable();
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::string binary = test::built_program().string();
    for (auto _ : state) {
        test::XvfbServer screen("1280x1024x24");
        test::NetNamespace netns("bench-graph");
        test::TempDir home;
        test::ProgramWindow program(
            binary, screen.display(), home.path(), netns.name(),
            {"ORLAVIN_TEST_RUN=ping 127.0.0.1,127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,"
             "127.0.0.7,127.0.0.8"});
        if (!program.find_window()) {
            state.SkipWithError("the program's window did not appear");
            return;
        }
        const auto running = program.shot_when(
            [](const test::Shot& s) {
                return s.boxes(test::hex(0x1c1c1c)).size() == 3 &&
                       !s.boxes(test::hex(0xb83232)).empty();
            },
            30s);
        if (!running) {
            state.SkipWithError("the ping run did not start");
            return;
        }
        const auto views = running->boxes(test::hex(0x1c1c1c));
        for (int pane : {1, 2}) {
            if (graphs) {
                program.click(views[pane][2] + 1 - 14, views[pane][3] + 1 + 6 + 12);
            }
        }
        std::this_thread::sleep_for(3s);
        const long before = test::process_cpu_ticks(program.pid());
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(10s);
        const long used = test::process_cpu_ticks(program.pid()) - before;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.counters["cpu_percent"] =
            100.0 * static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
        program.terminate(20s);
    }
}
BENCHMARK(BM_IdleLiveGraphCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
