#pragma once
// The real program on a test's own X display, inside a network namespace with only a loopback,
// with its own settings and documents folders: started, found, captured, clicked and ended.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/x_screen.hpp"

namespace orlavin::test {

// A window on the X server: its id and its place on the screen.
struct XWindow {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
};

// The program as the build made it.
std::filesystem::path built_program();

// Why the real program cannot be driven on a display of its own here (root for its network
// namespace, the built program, Xvfb, xwd and xdotool), or empty when it can.
std::string program_window_unavailable();

class ProgramWindow {
public:
    // Runs `binary` with `args` inside the network namespace `netns` on `display`;
    // `extra_env` adds "NAME=value" entries to its environment, or replaces those of the
    // same name.
    ProgramWindow(const std::filesystem::path& binary, std::string display,
                  const std::filesystem::path& home, const std::string& netns,
                  const std::vector<std::string>& extra_env = {},
                  const std::vector<std::string>& args = {"--offline"});
    ~ProgramWindow();
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The main window's id and geometry once it is mapped.
    bool find_window(std::chrono::seconds timeout = std::chrono::seconds(20)) {
        return find_window_named("^Orlavin$", main_, timeout);
    }
    // A window of the program by its title (a regular expression) once it is mapped.
    bool find_window_named(const std::string& title, XWindow& into,
                           std::chrono::seconds timeout = std::chrono::seconds(20));
    // Whether no visible window of the program has this title (a regular expression).
    bool window_gone(const std::string& title);
    const XWindow& main_window() const { return main_; }

    // The main window's picture.
    std::optional<Shot> shot();
    // The whole screen: windows overlap, and only the screen shows what is on top.
    std::optional<Shot> screen();

    // Waits for a picture of the main window that satisfies `ready`.
    std::optional<Shot> shot_when(const std::function<bool(const Shot&)>& ready,
                                  std::chrono::milliseconds timeout);

    // A click at a point of `window`, then the pointer rests in its top-left corner, so the
    // window keeps the keyboard (without a window manager the keyboard follows the pointer)
    // and a button shows its resting fill in the next picture.
    void click_in(const XWindow& window, int x, int y);
    // A click at main-window coordinates.
    void click(int x, int y) { click_in(main_, x, y); }
    // A click at main-window coordinates that a loaded machine's frames may miss: given again,
    // up to `tries` times, until a picture satisfies `done` within `per_try`. That picture, or
    // none. Only for clicks whose effect `done` sees before a second click could undo it.
    std::optional<Shot> click_until(int x, int y, const std::function<bool(const Shot&)>& done,
                                    std::chrono::milliseconds per_try = std::chrono::seconds(10),
                                    int tries = 3);
    // Moves the pointer to main-window coordinates.
    void move_to(int x, int y);

    // Keys (xdotool's names, e.g. "ctrl+a", "Escape") and typed text, to the focused window.
    void key(const std::string& keys);
    void type(const std::string& text);

    // SIGTERM, then the exit status (-1 when it did not exit in time or died of a signal).
    int terminate(std::chrono::seconds timeout);
    // Waits for the program to exit by itself: its exit status, or -1 as above.
    int wait_for_exit(std::chrono::seconds timeout);

    int width() const { return main_.width; }
    int height() const { return main_.height; }

private:
    std::string display_;
    std::filesystem::path home_;
    pid_t pid_ = 0;
    XWindow main_;
};

} // namespace orlavin::test
