#pragma once
// The GUI handle of the real shell: repaint requests and deadlines from any thread, the idle
// wait that sleeps until an event, a request or the earliest deadline, and the main window,
// second window, clipboard and file chooser for the application core. Everything but the two
// repaint requests is GUI thread only.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/gui_context.hpp"
#include "platform/gtk/file_dialog.hpp"
#include "shell/windows.hpp"

namespace orlavin::shell {

class GlfwContext final : public app::GuiContext, public std::enable_shared_from_this<GlfwContext> {
public:
    using Clock = std::chrono::steady_clock;

    GlfwContext(DesktopWindows& windows, std::vector<std::string> arguments);

    void request_repaint() override;
    void request_repaint_after(std::chrono::milliseconds delay) override;

    const std::vector<std::string>& arguments() const override { return arguments_; }

    bool close_requested() const override;
    void cancel_close() override;
    void close_window() override;

    std::optional<std::array<float, 2>> window_position() const override;
    void set_window_position(std::array<float, 2> position) override;
    void hide_window() override;
    void show_window() override;
    void focus_window() override;

    void set_clipboard_text(const std::string& text) override;
    void set_primary_selection(const std::string& text) override;

    bool can_draw() const override { return in_frame_; }

    // The desktop's file chooser on the program's GLib loop, made at the first use.
    platform::FileDialogs& file_dialogs() override;

    bool open_second_window(const app::SecondWindowOptions& options) override;
    void close_second_window() override;
    bool second_window_open() const override;
    bool second_window_close_requested() const override;

    // Sleeps until an event, a repaint request or the earliest deadline; true when woken
    // before the deadline (something happened).
    bool wait();

    // Around the application's part of a frame: deadlines asked for before it are met by it.
    void begin_frame();
    void end_frame() { in_frame_ = false; }

    // No more wake-ups through GLFW: it is about to be terminated.
    void shut_down();

private:
    DesktopWindows& windows_;
    std::vector<std::string> arguments_;
    std::thread::id gui_thread_;
    bool in_frame_ = false;
    std::unique_ptr<platform::SystemFileDialogs> dialogs_;
    std::mutex mutex_; // guards deadline_, wake_ and alive_
    std::optional<Clock::time_point> deadline_;
    bool wake_ = false;
    bool alive_ = true;
};

} // namespace orlavin::shell
