// The tray icon in a real tray host: xfce4-panel with its status tray on an X server and the
// private session bus of this test process. The icon is found in a screenshot, clicked and
// double-clicked with xdotool, and its menu opened and used from the keyboard. Screenshots are
// saved under the build folder.

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/program.hpp"
#include "support/test_support.hpp"
#include "support/x_screen.hpp"
#include "support/xvfb.hpp"
#include "tray/session_bus.hpp"
#include "tray/tray.hpp"
#include "tray/tray_host.hpp"

namespace orlavin::tray {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path shots_folder() {
    return fs::path(ORLAVIN_BINARY_DIR) / "screenshots";
}

TEST(TrayInPanel, ShowsTheIconAndAnswersClicksAndTheMenu) {
    if (const std::string why = test::TrayHost::unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    std::string why_not;
    test::SessionBus* bus = test::SessionBus::get(why_not);
    test::TrayHost host(*bus, "480x240x24");
    ASSERT_EQ(host.failure(), "");

    std::atomic<int> wakes{0};
    auto events = install_tray_handlers([&] { ++wakes; });
    platform::Result<std::unique_ptr<TrayIcon>> made = create_tray(events, bus->loop());
    ASSERT_TRUE(made.ok()) << made.error();
    std::unique_ptr<TrayIcon> icon = std::move(made).value();
    TrayIcon& tray = *icon;

    const fs::path scratch = host.home() / "shot.xwd";
    std::optional<test::Shot> shot;
    std::optional<test::Box> logo;
    ASSERT_TRUE(test::wait_until(
        [&] {
            shot = test::capture_screen(host.display(), scratch);
            logo = shot ? test::find_logo(*shot, 40) : std::nullopt;
            return logo.has_value();
        },
        20s))
        << "the icon does not show in the panel";
    shot->save(shots_folder() / "tray_in_panel.png");
    // Drawn at about the menu icon size, inside the panel's 28 rows.
    EXPECT_GE(logo->width(), 10);
    EXPECT_LE(logo->width(), 24);
    EXPECT_GE(logo->height(), 10);
    EXPECT_LE(logo->height(), 24);
    EXPECT_LT(logo->bottom, 28);
    const std::string x = std::to_string((logo->left + logo->right) / 2);
    const std::string y = std::to_string((logo->top + logo->bottom) / 2);
    const fs::path out = host.home() / "xdotool.out";

    // A double click opens the window (another pair when a stalled machine stretched the first
    // beyond the double-click time).
    std::optional<TrayAction> opened;
    for (int pair = 0; pair < 3 && !opened; ++pair) {
        const int before = wakes;
        ASSERT_EQ(test::run_tool({"xdotool", "mousemove", x, y, "click", "--repeat", "2", "--delay",
                                  "60", "1"},
                                 host.display(), out),
                  0);
        ASSERT_TRUE(test::wait_until([&] { return wakes >= before + 2; }));
        opened = tray.poll_tray_events();
        EXPECT_EQ(opened, std::nullopt) << "the first press alone";
        opened = tray.poll_tray_events();
    }
    EXPECT_EQ(opened, TrayAction::Open);

    // A single click after it is only a press again: nothing opens.
    int before = wakes;
    ASSERT_EQ(test::run_tool({"xdotool", "click", "1"}, host.display(), out), 0);
    ASSERT_TRUE(test::wait_until([&] { return wakes > before; }));
    EXPECT_EQ(tray.poll_tray_events(), std::nullopt);
    EXPECT_EQ(tray.poll_tray_events(), std::nullopt);

    // The right button opens the menu; its first entry is "Open Orlavin", its last "Exit".
    const int bare = test::drawn_below(*shot, 40);
    auto open_menu = [&] {
        EXPECT_EQ(test::run_tool({"xdotool", "mousemove", x, y, "click", "3"}, host.display(), out),
                  0);
        return test::wait_until(
            [&] {
                shot = test::capture_screen(host.display(), scratch);
                return shot && test::drawn_below(*shot, 40) > bare + 1000;
            },
            10s);
    };
    ASSERT_TRUE(open_menu()) << "the menu does not open";
    shot->save(shots_folder() / "tray_menu.png");
    before = wakes;
    ASSERT_EQ(test::run_tool({"xdotool", "key", "Down", "Return"}, host.display(), out), 0);
    ASSERT_TRUE(test::wait_until([&] { return wakes > before; }));
    EXPECT_EQ(tray.poll_tray_events(), TrayAction::Open);

    ASSERT_TRUE(open_menu()) << "the menu does not open again";
    before = wakes;
    ASSERT_EQ(test::run_tool({"xdotool", "key", "Up", "Return"}, host.display(), out), 0);
    ASSERT_TRUE(test::wait_until([&] { return wakes > before; }));
    EXPECT_EQ(tray.poll_tray_events(), TrayAction::Exit);

    // Dropped, the icon leaves the panel.
    icon.reset();
    EXPECT_TRUE(test::wait_until(
        [&] {
            shot = test::capture_screen(host.display(), scratch);
            return shot && !test::find_logo(*shot, 40);
        },
        10s));
}

} // namespace
} // namespace orlavin::tray
