#include "shell/glfw_shell.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include <GLFW/glfw3.h>

#include "app/desktop_app.hpp"
#include "platform/desktop_os.hpp"
#include "platform/gtk/glib_loop.hpp"
#include "platform/gtk/selection.hpp"
#include "platform/http_client.hpp"
#include "shell/frame_draw.hpp"
#include "shell/frame_loop.hpp"
#include "shell/frame_stats.hpp"
#include "shell/glfw_context.hpp"
#include "shell/startup.hpp"
#include "shell/test_run.hpp"
#include "shell/windows.hpp"
#include "shell/x11_window.hpp"
#include "ui/text_view.hpp"

namespace orlavin::shell {

namespace {

// Frames drawn after input without waiting, so that widgets settle (a click changes state
// in the frame after the one that saw it).
constexpr int settle_frames = 2;

void report_glfw_error(int code, const char* description) {
    std::fprintf(stderr, "GLFW error %d: %s\n", code, description);
}

// Takes in events without drawing until `at`: however fast input comes, no more than one
// frame a refresh is drawn, and the frame then sees all of it.
void hold_until(std::chrono::steady_clock::time_point at) {
    for (auto now = std::chrono::steady_clock::now(); now < at;
         now = std::chrono::steady_clock::now()) {
        glfwWaitEventsTimeout(std::chrono::duration<double>(at - now).count());
    }
}

} // namespace

int run_desktop(int argc, char** argv) {
    // Before any thread exists, so that only the exit watcher receives these signals, and so
    // that no library cleanup at exit runs under a thread that is still inside a request.
    platform::block_exit_signals();
    platform::init_http_client();
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Before the first X connection: GTK on the GLib loop thread talks to the same server.
    init_x_threads();
    // GTK starts on its own thread now, not on the first file dialog, and leaves the process
    // locale alone.
    platform::glib_loop();
    // Before GLFW opens its connection: a refused X request must not end the program.
    platform::keep_running_on_x_errors();

    glfwSetErrorCallback(report_glfw_error);
    if (glfwInit() == GLFW_FALSE) {
        std::fputs("Orlavin needs a graphical display to run.\n", stderr);
        return 1;
    }
    std::unique_ptr<DesktopWindows> windows =
        DesktopWindows::create("Orlavin", main_window_inner, main_window_minimum);
    if (!windows) {
        glfwTerminate();
        std::fputs("Orlavin could not open its window.\n", stderr);
        return 1;
    }

    auto ctx = std::make_shared<GlfwContext>(*windows, std::move(arguments));
    // Selecting in an output view fills the X primary selection, as in every X program.
    ui::set_primary_selection_hook(
        [weak = std::weak_ptr<GlfwContext>(ctx)](const std::string& text) {
            if (std::shared_ptr<GlfwContext> self = weak.lock()) {
                self->set_primary_selection(text);
            }
        });
    std::unique_ptr<app::DesktopApp> app = create_app(ctx, settings_folder_path());
    windows->show_main();
    start_test_run(*app, ctx);

    std::unique_ptr<FrameStats> stats = FrameStats::from_environment();
    const std::chrono::nanoseconds refresh = windows->refresh_interval();
    std::chrono::steady_clock::time_point last_frame{};
    int settling = settle_frames;
    for (;;) {
        if (settling > 0) {
            --settling;
            glfwPollEvents();
        } else if (ctx->wait()) {
            settling = settle_frames;
        }
        hold_until(last_frame + refresh);
        last_frame = std::chrono::steady_clock::now();
        ctx->begin_frame();
        int rendered = windows->main_frame([&] { update(*app, ctx); }) ? 1 : 0;
        rendered += windows->second_frame([&] { draw_second_window(*app, ctx); }) ? 1 : 0;
        ctx->end_frame();
        if (stats) {
            stats->frame(last_frame, rendered);
        }
        if (windows->take_released_keys()) {
            settling = std::max(settling, 1);
        }
        if (windows->glyphs_waiting()) {
            ctx->request_repaint();
        }
        if (windows->wants_text_input()) {
            ctx->request_repaint_after(windows->caret_change());
        }
        if (glfwWindowShouldClose(windows->main_window())) {
            break;
        }
    }

    on_exit(*app, *ctx);
    ctx->shut_down();
    app.reset();
    windows.reset();
    glfwTerminate();
    return 0;
}

} // namespace orlavin::shell
