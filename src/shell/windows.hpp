#pragma once
// The program's windows: the main GLFW window with its OpenGL context and GUI context, and on
// request a second window that shares the main window's GL objects and font atlas but has a GUI
// context and backend state of its own. GLFW's input callbacks reach the context of the window
// they come from. GUI thread only, after glfwInit succeeded.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/second_window.hpp"
#include "shell/window_fit.hpp"

struct GLFWwindow;
struct ImGuiContext;

namespace orlavin::ui {
class FontLibrary;
} // namespace orlavin::ui

namespace orlavin::shell {

// The monitor holding the centre of `window`, else the one nearest to it (the primary one for
// no window); nothing when no monitor can be measured.
std::optional<MonitorMetrics> monitor_of(GLFWwindow* window);

class DesktopWindows {
public:
    // The main window, hidden until show_main(), fitted to the primary monitor with its GUI
    // context current, the fonts and theme installed; null when no window can be made.
    static std::unique_ptr<DesktopWindows>
    create(const std::string& title, std::array<float, 2> inner, std::array<float, 2> minimum);
    ~DesktopWindows();
    DesktopWindows(const DesktopWindows&) = delete;
    DesktopWindows& operator=(const DesktopWindows&) = delete;

    GLFWwindow* main_window() const;
    ImGuiContext* main_context() const;
    // The main monitor's pixels per logical pixel, and the zoom the main window was fitted with.
    float monitor_scale() const;
    float zoom() const;
    void show_main();

    // Opens the second window, or brings it to the front when it is open. False when GLFW
    // cannot make it.
    bool open_second(const app::SecondWindowOptions& options);
    // Closes it once its current frame (if one is being drawn) has ended.
    void close_second();
    bool second_open() const;
    bool second_close_requested() const;
    // Null while it is closed.
    GLFWwindow* second_window() const;
    ImGuiContext* second_context() const;

    // One frame of the main window with `draw` inside it, shown unless the window is hidden or
    // minimised. True when it was rendered and swapped: a frame that draws what is on screen
    // already (same draw data and textures, window neither exposed nor resized) is not.
    // The main window's context is current before and after.
    bool main_frame(const std::function<void()>& draw);
    // One frame of the second window while it is open, then the main context current again;
    // true when rendered.
    bool second_frame(const std::function<void()>& draw);

    // Whether key releases held back for a frame to see their presses were given to the
    // toolkit since the last call: a frame must follow to see them.
    bool take_released_keys();

    // The time between two refreshes of the main window's monitor.
    std::chrono::nanoseconds refresh_interval() const;

    // Whether a frame drew characters the font atlas lacks: the next frame, after the atlas has
    // been built again with them, shows them.
    bool glyphs_waiting() const;

    // Whether a text field of either window had the keyboard in its last frame.
    bool wants_text_input() const;
    // While one does: how long until its caret next shows or hides, the only change an idle
    // field needs a frame for.
    std::chrono::milliseconds caret_change() const;

    struct Slot;

private:
    DesktopWindows();
    void destroy_second();
    void refresh_fonts();

    // Shared by both windows' contexts; outlives them, as their atlas borrows its font data.
    std::unique_ptr<ui::FontLibrary> fonts_;
    std::optional<std::filesystem::path> glyph_report_; // for tests of the real program
    std::unique_ptr<Slot> main_;
    std::unique_ptr<Slot> second_;
    float monitor_scale_ = 1.0f;
    float zoom_ = 1.0f;
    bool in_second_frame_ = false;
    bool closing_second_ = false;
};

} // namespace orlavin::shell
