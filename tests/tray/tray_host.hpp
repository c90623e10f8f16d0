#pragma once
// A real tray host for tests: an X server of the test's own with xfce4-panel along its top edge,
// holding nothing but its status tray, the panel and its settings service on the private session
// bus. Helpers find the logo's pixels in a screenshot and an open menu below the panel.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/program.hpp"
#include "support/test_support.hpp"
#include "support/x_screen.hpp"
#include "support/xvfb.hpp"
#include "tray/session_bus.hpp"

namespace orlavin::test {

// The panel's height in pixels; everything below it is the bare screen.
inline constexpr int panel_rows = 28;

class TrayHost {
public:
    // Why the host cannot run here (tools missing, no private bus), or empty.
    static std::string unavailable();

    // Started on `bus` with a screen of `geometry`; check failure().
    TrayHost(SessionBus& bus, const std::string& geometry);

    // Empty once the panel's tray owns the watcher name; else what went wrong, with its log.
    const std::string& failure() const { return failure_; }
    const std::string& display() const { return screen_.display(); }
    const std::filesystem::path& home() const { return home_.path(); }

private:
    XvfbServer screen_;
    TempDir home_;
    std::unique_ptr<BackgroundProgram> settings_;
    std::unique_ptr<BackgroundProgram> panel_;
    std::string failure_;
};

// The logo's teal and cyan stand out from the panel's greys: the box around them.
struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// The logo within the first `rows` rows, when at least 20 of its pixels are there.
std::optional<Box> find_logo(const Shot& shot, int rows);

// Pixels that are not the bare black screen from `from_row` down: an open menu.
int drawn_below(const Shot& shot, int from_row);

} // namespace orlavin::test
