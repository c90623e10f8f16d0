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

namespace orlavin::tray {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* xfconfd = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";

// One panel along the top edge holding nothing but the status tray.
constexpr const char* panel_config = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

fs::path shots_folder() {
    return fs::path(ORLAVIN_BINARY_DIR) / "screenshots";
}

// The logo's teal and cyan stand out from the panel's greys: the box around them.
struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

std::optional<Box> find_logo(const test::Shot& shot, int rows) {
    Box box{shot.width, shot.height, -1, -1};
    int count = 0;
    for (int y = 0; y < std::min(rows, shot.height); ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const test::Pixel p = shot.at(x, y);
            if (p.g > p.r + 30 && p.b > p.r + 30) {
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
                       std::max(box.bottom, y)};
                ++count;
            }
        }
    }
    if (count < 20) {
        return std::nullopt;
    }
    return box;
}

// Pixels that are not the bare black screen below the panel: an open menu.
int drawn_below(const test::Shot& shot, int from_row) {
    int count = 0;
    for (int y = from_row; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const test::Pixel p = shot.at(x, y);
            count += (p.r | p.g | p.b) != 0 ? 1 : 0;
        }
    }
    return count;
}

TEST(TrayInPanel, ShowsTheIconAndAnswersClicksAndTheMenu) {
    if (!test::have_tool("Xvfb") || !test::have_tool("xwd") || !test::have_tool("xdotool") ||
        !test::have_tool("xfce4-panel") || access(xfconfd, X_OK) != 0) {
        GTEST_SKIP() << "Xvfb, xwd, xdotool and xfce4-panel are needed "
                        "(scripts/setup.sh --test installs them)";
    }
    std::string why_not;
    test::SessionBus* bus = test::SessionBus::get(why_not);
    if (bus == nullptr) {
        GTEST_SKIP() << "no private session bus: " << why_not;
    }
    test::XvfbServer screen("480x240x24");
    ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";
    test::TempDir home;
    const fs::path channel = home.path() / "xfce4" / "xfconf" / "xfce-perchannel-xml";
    fs::create_directories(channel);
    std::ofstream(channel / "xfce4-panel.xml") << panel_config;

    // The panel's settings service, on this test's bus, then the panel.
    const std::vector<std::string> env = {"env",
                                          "DISPLAY=" + screen.display(),
                                          "HOME=" + home.path().string(),
                                          "XDG_CONFIG_HOME=" + home.path().string(),
                                          "DBUS_SESSION_BUS_ADDRESS=" + bus->address(),
                                          "NO_AT_BRIDGE=1"};
    std::vector<std::string> settings_args = env;
    settings_args.push_back(xfconfd);
    test::BackgroundProgram settings(settings_args, (home.path() / "xfconfd.log").string());
    GDBusConnection* peer = bus->connect();
    ASSERT_NE(peer, nullptr);
    auto owned = [&](const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(
            peer, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        gboolean has = FALSE;
        if (reply != nullptr) {
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
        }
        return has == TRUE;
    };
    ASSERT_TRUE(test::wait_until([&] { return owned("org.xfce.Xfconf"); }, 10s));
    std::vector<std::string> panel_args = env;
    panel_args.push_back("/usr/bin/xfce4-panel");
    test::BackgroundProgram panel(panel_args, (home.path() / "panel.log").string());
    ASSERT_TRUE(test::wait_until([&] { return owned("org.kde.StatusNotifierWatcher"); }, 20s))
        << test::read_file(home.path() / "panel.log");
    g_object_unref(peer);

    std::atomic<int> wakes{0};
    auto events = install_tray_handlers([&] { ++wakes; });
    platform::Result<std::unique_ptr<TrayIcon>> made = create_tray(events, bus->loop());
    ASSERT_TRUE(made.ok()) << made.error();
    std::unique_ptr<TrayIcon> icon = std::move(made).value();
    TrayIcon& tray = *icon;

    const fs::path scratch = home.path() / "shot.xwd";
    std::optional<test::Shot> shot;
    std::optional<Box> logo;
    ASSERT_TRUE(test::wait_until(
        [&] {
            shot = test::capture_screen(screen.display(), scratch);
            logo = shot ? find_logo(*shot, 40) : std::nullopt;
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
    const fs::path out = home.path() / "xdotool.out";

    // A double click opens the window (another pair when a stalled machine stretched the first
    // beyond the double-click time).
    std::optional<TrayAction> opened;
    for (int pair = 0; pair < 3 && !opened; ++pair) {
        const int before = wakes;
        ASSERT_EQ(test::run_tool({"xdotool", "mousemove", x, y, "click", "--repeat", "2", "--delay",
                                  "60", "1"},
                                 screen.display(), out),
                  0);
        ASSERT_TRUE(test::wait_until([&] { return wakes >= before + 2; }));
        opened = tray.poll_tray_events();
        EXPECT_EQ(opened, std::nullopt) << "the first press alone";
        opened = tray.poll_tray_events();
    }
    EXPECT_EQ(opened, TrayAction::Open);

    // A single click after it is only a press again: nothing opens.
    int before = wakes;
    ASSERT_EQ(test::run_tool({"xdotool", "click", "1"}, screen.display(), out), 0);
    ASSERT_TRUE(test::wait_until([&] { return wakes > before; }));
    EXPECT_EQ(tray.poll_tray_events(), std::nullopt);
    EXPECT_EQ(tray.poll_tray_events(), std::nullopt);

    // The right button opens the menu; its first entry is "Open Orlavin", its last "Exit".
    const int bare = drawn_below(*shot, 40);
    auto open_menu = [&] {
        EXPECT_EQ(
            test::run_tool({"xdotool", "mousemove", x, y, "click", "3"}, screen.display(), out), 0);
        return test::wait_until(
            [&] {
                shot = test::capture_screen(screen.display(), scratch);
                return shot && drawn_below(*shot, 40) > bare + 1000;
            },
            10s);
    };
    ASSERT_TRUE(open_menu()) << "the menu does not open";
    shot->save(shots_folder() / "tray_menu.png");
    before = wakes;
    ASSERT_EQ(test::run_tool({"xdotool", "key", "Down", "Return"}, screen.display(), out), 0);
    ASSERT_TRUE(test::wait_until([&] { return wakes > before; }));
    EXPECT_EQ(tray.poll_tray_events(), TrayAction::Open);

    ASSERT_TRUE(open_menu()) << "the menu does not open again";
    before = wakes;
    ASSERT_EQ(test::run_tool({"xdotool", "key", "Up", "Return"}, screen.display(), out), 0);
    ASSERT_TRUE(test::wait_until([&] { return wakes > before; }));
    EXPECT_EQ(tray.poll_tray_events(), TrayAction::Exit);

    // Dropped, the icon leaves the panel.
    icon.reset();
    EXPECT_TRUE(test::wait_until(
        [&] {
            shot = test::capture_screen(screen.display(), scratch);
            return shot && !find_logo(*shot, 40);
        },
        10s));
}

} // namespace
} // namespace orlavin::tray
