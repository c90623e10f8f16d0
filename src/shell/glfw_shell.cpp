#include "shell/glfw_shell.hpp"

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "app/desktop_app.hpp"
#include "platform/desktop_os.hpp"
#include "platform/http_client.hpp"
#include "shell/frame_loop.hpp"
#include "shell/startup.hpp"
#include "shell/test_run.hpp"
#include "shell/window_fit.hpp"
#include "ui/icons.hpp"
#include "ui/theme.hpp"

namespace orlavin::shell {

namespace {

using Clock = std::chrono::steady_clock;

// Frames drawn after input without waiting, so that widgets settle (a click changes state
// in the frame after the one that saw it).
constexpr int settle_frames = 2;
// While a text field has the keyboard, the caret blinks at this pace.
constexpr auto caret_repaint = std::chrono::milliseconds(500);

class GlfwContext final : public app::GuiContext {
public:
    GlfwContext(GLFWwindow* window, std::vector<std::string> arguments, float scale)
        : window_(window), arguments_(std::move(arguments)), scale_(scale),
          gui_thread_(std::this_thread::get_id()) {}

    void request_repaint() override {
        std::lock_guard lock(mutex_);
        wake_ = true;
        if (alive_) {
            glfwPostEmptyEvent();
        }
    }

    void request_repaint_after(std::chrono::milliseconds delay) override {
        const Clock::time_point at = Clock::now() + delay;
        std::lock_guard lock(mutex_);
        if (!deadline_ || at < *deadline_) {
            deadline_ = at;
            // A loop asleep on a later deadline wakes to sleep again until this one.
            if (alive_ && std::this_thread::get_id() != gui_thread_) {
                glfwPostEmptyEvent();
            }
        }
    }

    const std::vector<std::string>& arguments() const override { return arguments_; }

    bool close_requested() const override { return glfwWindowShouldClose(window_) != 0; }
    void cancel_close() override { glfwSetWindowShouldClose(window_, GLFW_FALSE); }
    void close_window() override { glfwSetWindowShouldClose(window_, GLFW_TRUE); }

    std::optional<std::array<float, 2>> window_position() const override {
        int x = 0;
        int y = 0;
        glfwGetWindowPos(window_, &x, &y);
        return std::array<float, 2>{static_cast<float>(x) / scale_, static_cast<float>(y) / scale_};
    }

    void set_window_position(std::array<float, 2> position) override {
        glfwSetWindowPos(window_, static_cast<int>(std::lround(position[0] * scale_)),
                         static_cast<int>(std::lround(position[1] * scale_)));
    }

    void hide_window() override { glfwHideWindow(window_); }
    void show_window() override { glfwShowWindow(window_); }
    void focus_window() override { glfwFocusWindow(window_); }

    void set_clipboard_text(const std::string& text) override {
        glfwSetClipboardString(window_, text.c_str());
    }

    bool can_draw() const override { return in_frame_; }

    // Sleeps until an event, a repaint request or the earliest deadline; true when woken
    // before the deadline (something happened).
    bool wait() {
        {
            std::lock_guard lock(mutex_);
            if (wake_) {
                wake_ = false;
                glfwPollEvents();
                return true;
            }
        }
        std::optional<Clock::time_point> deadline;
        {
            std::lock_guard lock(mutex_);
            deadline = deadline_;
        }
        bool early = true;
        if (deadline) {
            const auto left = std::chrono::duration<double>(*deadline - Clock::now()).count();
            if (left > 0) {
                glfwWaitEventsTimeout(left);
            } else {
                glfwPollEvents();
            }
        } else {
            glfwWaitEvents();
        }
        std::lock_guard lock(mutex_);
        // The deadline that counts is the earliest one now: another thread may have asked
        // for an earlier frame while the loop slept.
        if (deadline_) {
            early = Clock::now() < *deadline_;
            if (!early) {
                deadline_.reset();
            }
        }
        wake_ = false;
        return early;
    }

    void begin_frame() {
        in_frame_ = true;
        std::lock_guard lock(mutex_);
        deadline_.reset();
    }
    void end_frame() { in_frame_ = false; }

    // No more wake-ups through GLFW: it is about to be terminated.
    void shut_down() {
        std::lock_guard lock(mutex_);
        alive_ = false;
    }

private:
    GLFWwindow* window_;
    std::vector<std::string> arguments_;
    float scale_;
    std::thread::id gui_thread_;
    bool in_frame_ = false;
    std::mutex mutex_; // guards deadline_, wake_ and alive_
    std::optional<Clock::time_point> deadline_;
    bool wake_ = false;
    bool alive_ = true;
};

std::optional<MonitorMetrics> primary_monitor() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (monitor == nullptr) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    glfwGetMonitorWorkarea(monitor, &x, &y, &width, &height);
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    float scale_x = 1;
    float scale_y = 1;
    glfwGetMonitorContentScale(monitor, &scale_x, &scale_y);
    MonitorMetrics metrics;
    metrics.work_left = static_cast<float>(x);
    metrics.work_top = static_cast<float>(y);
    metrics.work_right = static_cast<float>(x + width);
    metrics.work_bottom = static_cast<float>(y + height);
    metrics.scale = scale_x > 0 ? scale_x : 1;
    // The window manager's frame is only known once a window exists: 0 before that.
    return metrics;
}

void report_glfw_error(int code, const char* description) {
    std::fprintf(stderr, "GLFW error %d: %s\n", code, description);
}

// The toolkit lays out in points: the display is the window's size divided by the UI scale,
// the framebuffer scale grows by it, and the mouse (read in pixels) shrinks by it.
void scale_frame(ImGuiIO& io, float ui_scale) {
    if (ui_scale == 1.0f || ui_scale <= 0.0f) {
        return;
    }
    io.DisplaySize.x /= ui_scale;
    io.DisplaySize.y /= ui_scale;
    io.DisplayFramebufferScale.x *= ui_scale;
    io.DisplayFramebufferScale.y *= ui_scale;
    if (io.MousePos.x > -FLT_MAX && io.MousePos.y > -FLT_MAX) {
        io.MousePos.x /= ui_scale;
        io.MousePos.y /= ui_scale;
    }
}

int pixels(float points, float scale) {
    return static_cast<int>(std::lround(points * scale));
}

// Fits the created (still hidden) main window to its monitor: size, minimum size and centred
// position. The window manager's frame, where it tells it, takes part; GLFW positions the
// content, so the frame's left and top are added to the outer position.
WindowFit fit_window(GLFWwindow* window, std::optional<MonitorMetrics> monitor) {
    const float scale = monitor ? monitor->scale : 1.0f;
    int frame_left = 0;
    int frame_top = 0;
    int frame_right = 0;
    int frame_bottom = 0;
    glfwGetWindowFrameSize(window, &frame_left, &frame_top, &frame_right, &frame_bottom);
    if (monitor) {
        monitor->frame_width = static_cast<float>(frame_left + frame_right);
        monitor->frame_height = static_cast<float>(frame_top + frame_bottom);
    }
    const WindowFit fit =
        fit_to_monitor(monitor, main_window_inner, main_window_minimum, std::nullopt);
    glfwSetWindowSize(window, pixels(fit.inner[0], scale), pixels(fit.inner[1], scale));
    glfwSetWindowSizeLimits(window, pixels(fit.minimum[0], scale), pixels(fit.minimum[1], scale),
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (fit.position) {
        glfwSetWindowPos(window, pixels((*fit.position)[0], scale) + frame_left,
                         pixels((*fit.position)[1], scale) + frame_top);
    }
    return fit;
}

} // namespace

int run_desktop(int argc, char** argv) {
    // Before any thread exists, so that only the exit watcher receives these signals, and so
    // that no library cleanup at exit runs under a thread that is still inside a request.
    platform::block_exit_signals();
    platform::init_http_client();
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

    glfwSetErrorCallback(report_glfw_error);
    if (glfwInit() == GLFW_FALSE) {
        std::fputs("Orlavin needs a graphical display to run.\n", stderr);
        return 1;
    }
    const std::optional<MonitorMetrics> monitor = primary_monitor();
    // A first fit sizes the window; fit_window refines it once the frame is known.
    WindowFit fit = fit_to_monitor(monitor, main_window_inner, main_window_minimum, std::nullopt);
    const float scale = monitor ? monitor->scale : 1.0f;

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(pixels(fit.inner[0], scale), pixels(fit.inner[1], scale),
                                          "Orlavin", nullptr, nullptr);
    if (window == nullptr) {
        glfwTerminate();
        std::fputs("Orlavin could not open its window.\n", stderr);
        return 1;
    }
    fit = fit_window(window, monitor);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr; // no window geometry or UI memory between runs
    io.LogFilename = nullptr;
    // The UI zoom: the monitor's scale and the fit's zoom together. Fonts are baked for it, and
    // every frame maps the window's pixels to points by it (see scale_frame).
    const float ui_scale = scale * fit.zoom;
    ui::setup_fonts_and_theme(ui_scale);
    if (ui::Image icon = ui::app_icon(); icon.width > 0) {
        GLFWimage image{icon.width, icon.height, icon.rgba.data()};
        glfwSetWindowIcon(window, 1, &image);
    }
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");

    auto ctx = std::make_shared<GlfwContext>(window, std::move(arguments), scale);
    std::unique_ptr<app::DesktopApp> app = create_app(ctx, settings_folder_path());
    glfwShowWindow(window);
    start_test_run(*app, ctx);

    int settling = settle_frames;
    for (;;) {
        if (settling > 0) {
            --settling;
            glfwPollEvents();
        } else if (ctx->wait()) {
            settling = settle_frames;
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        scale_frame(io, ui_scale);
        ImGui::NewFrame();
        ctx->begin_frame();
        update(*app, ctx);
        if (io.WantTextInput) {
            ctx->request_repaint_after(caret_repaint);
        }
        ctx->end_frame();
        ImGui::Render();
        // A window hidden to the tray or minimised still runs its frames but shows nothing;
        // a swap on an unmapped window may wait for a refresh that never comes.
        if (glfwGetWindowAttrib(window, GLFW_VISIBLE) != 0 &&
            glfwGetWindowAttrib(window, GLFW_ICONIFIED) == 0) {
            int width = 0;
            int height = 0;
            glfwGetFramebufferSize(window, &width, &height);
            glViewport(0, 0, width, height);
            glClearColor(0x19 / 255.0f, 0x19 / 255.0f, 0x19 / 255.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glfwSwapBuffers(window);
        }
        if (glfwWindowShouldClose(window)) {
            break;
        }
    }

    on_exit(*app, *ctx);
    ctx->shut_down();
    app.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}

} // namespace orlavin::shell
