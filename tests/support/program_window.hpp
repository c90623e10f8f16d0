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

class ProgramWindow {
public:
    // Runs `binary` inside the network namespace `netns` on `display`; `extra_env` adds
    // "NAME=value" entries to its environment.
    ProgramWindow(const std::filesystem::path& binary, std::string display,
                  const std::filesystem::path& home, const std::string& netns,
                  const std::vector<std::string>& extra_env = {});
    ~ProgramWindow();
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The window's id and geometry once it is mapped.
    bool find_window();

    std::optional<Shot> shot();

    // Waits for a picture that satisfies `ready`.
    std::optional<Shot> shot_when(const std::function<bool(const Shot&)>& ready,
                                  std::chrono::milliseconds timeout);

    // A click at window coordinates; the pointer then moves away so that the button shows its
    // resting fill in the next picture.
    void click(int x, int y);
    // Moves the pointer to window coordinates.
    void move_to(int x, int y);
    // Keys (xdotool's names, e.g. "ctrl+a"), held for a while: the GUI reads which keys are down
    // once per frame, so a press and release between two frames would go unseen.
    void key(const std::string& keys);
    // Text typed into the focused window, any Unicode characters included.
    void type(const std::string& text);

    // SIGTERM, then the exit status (-1 when it did not exit in time or died of a signal).
    int terminate(std::chrono::seconds timeout);

    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::string display_;
    std::filesystem::path home_;
    pid_t pid_ = 0;
    std::string window_;
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
};

} // namespace orlavin::test
