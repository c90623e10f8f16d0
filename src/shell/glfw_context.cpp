#include "shell/glfw_context.hpp"

#include <cmath>

#include <GLFW/glfw3.h>

#include "platform/gtk/glib_loop.hpp"
#include "platform/gtk/selection.hpp"
#include "shell/x11_window.hpp"

namespace orlavin::shell {

GlfwContext::GlfwContext(DesktopWindows& windows, std::vector<std::string> arguments)
    : windows_(windows), arguments_(std::move(arguments)), gui_thread_(std::this_thread::get_id()) {
}

void GlfwContext::request_repaint() {
    std::lock_guard lock(mutex_);
    wake_ = true;
    if (alive_) {
        glfwPostEmptyEvent();
    }
}

void GlfwContext::request_repaint_after(std::chrono::milliseconds delay) {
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

bool GlfwContext::close_requested() const {
    return glfwWindowShouldClose(windows_.main_window()) != 0;
}

void GlfwContext::cancel_close() {
    glfwSetWindowShouldClose(windows_.main_window(), GLFW_FALSE);
}

void GlfwContext::close_window() {
    glfwSetWindowShouldClose(windows_.main_window(), GLFW_TRUE);
}

std::optional<std::array<float, 2>> GlfwContext::window_position() const {
    int x = 0;
    int y = 0;
    glfwGetWindowPos(windows_.main_window(), &x, &y);
    const float scale = windows_.monitor_scale();
    return std::array<float, 2>{static_cast<float>(x) / scale, static_cast<float>(y) / scale};
}

void GlfwContext::set_window_position(std::array<float, 2> position) {
    const float scale = windows_.monitor_scale();
    glfwSetWindowPos(windows_.main_window(), static_cast<int>(std::lround(position[0] * scale)),
                     static_cast<int>(std::lround(position[1] * scale)));
}

void GlfwContext::hide_window() {
    glfwHideWindow(windows_.main_window());
}

void GlfwContext::show_window() {
    glfwShowWindow(windows_.main_window());
}

void GlfwContext::focus_window() {
    glfwFocusWindow(windows_.main_window());
}

void GlfwContext::set_clipboard_text(const std::string& text) {
    // GTK serves large texts in increments; GLFW would send one property change, which the X
    // server refuses above its request size. GLFW only when GTK has no display.
    if (!platform::offer_selection_text(platform::glib_loop(), platform::Selection::Clipboard,
                                        text)) {
        glfwSetClipboardString(windows_.main_window(), text.c_str());
    }
}

void GlfwContext::set_primary_selection(const std::string& text) {
    platform::offer_selection_text(platform::glib_loop(), platform::Selection::Primary, text);
}

platform::FileDialogs& GlfwContext::file_dialogs() {
    if (!dialogs_) {
        // The chooser's answer wakes the loop; a handle already gone has no loop to wake.
        dialogs_ = std::make_unique<platform::SystemFileDialogs>(
            platform::glib_loop(), [weak = weak_from_this()] {
                if (std::shared_ptr<GlfwContext> self = weak.lock()) {
                    self->request_repaint();
                }
            });
        dialogs_->set_owner(x_window_id(windows_.main_window()));
    }
    return *dialogs_;
}

bool GlfwContext::open_second_window(const app::SecondWindowOptions& options) {
    return windows_.open_second(options);
}

void GlfwContext::close_second_window() {
    windows_.close_second();
}

bool GlfwContext::second_window_open() const {
    return windows_.second_open();
}

bool GlfwContext::second_window_close_requested() const {
    return windows_.second_close_requested();
}

bool GlfwContext::wait() {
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
    // The deadline that counts is the earliest one now: another thread may have asked for an
    // earlier frame while the loop slept.
    if (deadline_) {
        early = Clock::now() < *deadline_;
        if (!early) {
            deadline_.reset();
        }
    }
    wake_ = false;
    return early;
}

void GlfwContext::begin_frame() {
    in_frame_ = true;
    std::lock_guard lock(mutex_);
    deadline_.reset();
}

void GlfwContext::shut_down() {
    std::lock_guard lock(mutex_);
    alive_ = false;
}

} // namespace orlavin::shell
