/*
 * Times whole frames of the main window and of the settings window on the CPU. Each benchmark
 * makes its own themed ImGui context and fills the app state before its loop, so that setup is not
 * part of the measured time. The loop then runs NewFrame, the drawing call and Render, in the
 * order ImGui needs. The context is destroyed by hand at the end, so the next benchmark starts
 * with none current.
 */
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "app/desktop_app.hpp"
#include "app/gui_context.hpp"
#include "app/lane_logs.hpp"
#include "output_style/output_style.hpp"
#include "platform/file_dialog.hpp"
#include "support/test_context.hpp"
#include "ui/main_window.hpp"
#include "ui/settings_window.hpp"
#include "ui/theme.hpp"

namespace {

using namespace orlavin;

// Refuses every request and never has an answer, so the main window can be drawn without a real
// chooser.
class NoDialogs : public platform::FileDialogs {
public:
    bool open_file(const platform::OpenFileOptions&) override { return false; }
    std::optional<platform::FileChoice> take_choice() override { return std::nullopt; }
};

// Adds whole jobs until the text reaches the lane limit, then keeps the tail, so the lane is
// exactly full. `salt` shifts the last address number: job 0 ends in .0 with salt 0 and in .7 with
// salt 7, which keeps the two trace lanes different.
std::string trace_lane(int salt) {
    std::string text;
    for (int job = 0; text.size() < app::lane_log_limit; ++job) {
        text += "-------- host" + std::to_string(job) + ".example — IPv4 93.184.216." +
                std::to_string((job + salt) % 250) + " --------\n";
        text += "> tracert -d -h 30 -w 1000 93.184.216.34\n\n";
        for (int hop = 1; hop <= 12; ++hop) {
            text += "  " + std::to_string(hop) + "    12 ms     *       11 ms  10.1." +
                    std::to_string(hop) + ".1  a-rather-long-reverse-name.example.net\r\n";
        }
    }
    // The loop ends only once the text is at least as long as the limit, so this subtraction
    // cannot wrap. The cut may fall inside a line or a multi-byte character.
    return text.substr(text.size() - app::lane_log_limit);
}

std::string info_lane() {
    std::string text =
        "Local IP: 192.168.1.5\nGateway: 192.168.1.1\n{\n  \"ip\": \"203.0.113.9\",\n";
    for (int i = 0; text.size() < app::lane_log_limit; ++i) {
        text += "Server:  resolver.local\nAddress:  192.168.1.1\n\nName:    host" +
                std::to_string(i) + ".example\nAddresses:  93.184.216." + std::to_string(i % 250) +
                "\n\t  2606:2800:220:1:248:1893:25c8:1946\n\n";
    }
    return text.substr(text.size() - app::lane_log_limit);
}

// A GUI context of `display` points with the program's fonts and theme, its font atlas built.
ImGuiContext* themed_context(ImVec2 display) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither loads nor saves window settings, so an earlier run cannot
    // change the layout.
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    ui::setup_fonts_and_theme(1.0f);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // This call builds the atlas, which NewFrame requires; the pixels themselves are not used
    // here.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    return context;
}

// One whole frame of the main window with three full lanes: styling, layout and the draw lists
// (the GPU's part is not here).
void BM_MainWindowFrame(benchmark::State& state) {
    ImGuiContext* context = themed_context(ImVec2(1100, 840));

    app::DesktopApp app;
    app.lane_logs[0] = info_lane();
    app.lane_logs[1] = trace_lane(0);
    app.lane_logs[2] = trace_lane(7);
    for (std::uint32_t i = 0; i < 64; ++i) {
        output_style::host_colour(app.host_colours, 0x5db8d800 + i);
    }
    auto ctx = std::make_shared<test::TestContext>();
    ctx->drawable = true;
    NoDialogs dialogs;
    for (auto _ : state) {
        ImGui::NewFrame();
        ui::draw_main_window(app, ctx, dialogs);
        ImGui::Render();
        // Keeps the compiler from treating the frame's result as unused.
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    ImGui::DestroyContext(context);
}
BENCHMARK(BM_MainWindowFrame)->Unit(benchmark::kMillisecond);

// One frame of the settings window on its web-server tab, the longest one, as its own context
// draws it while the window is open.
void BM_SettingsWindowFrame(benchmark::State& state) {
    ImGuiContext* context = themed_context(ImVec2(620, 680));

    app::DesktopApp app;
    app.settings_form.open = true;
    auto ctx = std::make_shared<test::TestContext>();
    ctx->drawable = true;
    for (auto _ : state) {
        ImGui::NewFrame();
        ui::settings_viewport_ui(app, ctx);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    ImGui::DestroyContext(context);
}
BENCHMARK(BM_SettingsWindowFrame)->Unit(benchmark::kMicrosecond);

} // namespace
