// The real program with its tray icon in a real tray host (xfce4-panel on the test's own X server
// and private session bus), in a network namespace with only a loopback: the icon shows, closing
// the window hides it to the tray, "Open Orlavin" from the tray's menu brings it back, and "Exit"
// ends the program cleanly.

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/netns.hpp"
#include "support/test_support.hpp"
#include "support/x_screen.hpp"
#include "tray/session_bus.hpp"
#include "tray/tray_host.hpp"
#include "tray/x_peer.hpp"

namespace orlavin::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Pixels below row `from_row` that differ between two screenshots of one screen.
int changed_below(const Shot& a, const Shot& b, int from_row) {
    int count = 0;
    for (int y = from_row; y < std::min(a.height, b.height); ++y) {
        for (int x = 0; x < std::min(a.width, b.width); ++x) {
            count += a.at(x, y) == b.at(x, y) ? 0 : 1;
        }
    }
    return count;
}

TEST(TrayWithTheProgram, ClosingHidesToTheTrayAndOpenOrlavinBringsTheWindowBack) {
    if (const std::string why = TrayHost::unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (const std::string why = netns_unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    std::string why_not;
    SessionBus* bus = SessionBus::get(why_not);
    // Tall enough that the program's window stays below the panel.
    TrayHost host(*bus, "1600x1000x24");
    ASSERT_EQ(host.failure(), "");
    XPeer x(host.display());
    ASSERT_TRUE(x.ok());
    NetNamespace ns("tray-program");
    ASSERT_TRUE(ns.ok());

    const fs::path binary = fs::path(ORLAVIN_BINARY_DIR) / "src" / "main" / "orlavin";
    ASSERT_TRUE(fs::exists(binary)) << binary;
    TempDir dir;
    fs::create_directories(dir.path() / "Orlavin");
    std::ofstream(dir.path() / "Orlavin" / "settings.json")
        << R"({"check_updates":false,"startup":{"tray":true}})";
    const fs::path log = dir.path() / "program.log";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("DISPLAY", host.display().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
        setenv("LOCALAPPDATA", dir.path().c_str(), 1);
        setenv("HOME", dir.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execlp("ip", "ip", "netns", "exec", ns.name().c_str(), binary.c_str(), "--offline",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{child};

    unsigned long window = 0;
    ASSERT_TRUE(
        wait_until([&] { return (window = x.find("Orlavin")) != 0 && x.mapped(window); }, 30s))
        << "the main window did not show: " << read_file(log);

    const fs::path scratch = dir.path() / "shot.xwd";
    std::optional<Shot> shot;
    std::optional<Box> logo;
    ASSERT_TRUE(wait_until(
        [&] {
            shot = capture_screen(host.display(), scratch);
            logo = shot ? find_logo(*shot, panel_rows) : std::nullopt;
            return logo.has_value();
        },
        20s))
        << "the program's icon does not show in the panel: " << read_file(log);
    shot->save(fs::path(ORLAVIN_BINARY_DIR) / "screenshots" / "tray_program.png");

    // The close button hides the window to the tray; the program goes on.
    x.ask_to_close(window);
    ASSERT_TRUE(wait_until([&] { return !x.mapped(window); }, 10s)) << "closing did not hide it";
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the program still runs";

    const std::string cx = std::to_string((logo->left + logo->right) / 2);
    const std::string cy = std::to_string((logo->top + logo->bottom) / 2);
    const fs::path out = dir.path() / "xdotool.out";
    // Opens the icon's menu and picks an item from the keyboard; the menu shows as a change of
    // the screen below the panel (the window, when shown, stays as it was).
    auto choose = [&](const char* key) {
        const std::optional<Shot> before = capture_screen(host.display(), scratch);
        if (!before) {
            return false;
        }
        EXPECT_EQ(run_tool({"xdotool", "mousemove", cx, cy, "click", "3"}, host.display(), out), 0);
        const bool shown = wait_until(
            [&] {
                shot = capture_screen(host.display(), scratch);
                return shot && changed_below(*before, *shot, panel_rows) > 1000;
            },
            10s);
        if (shown) {
            EXPECT_EQ(run_tool({"xdotool", "key", key, "Return"}, host.display(), out), 0);
        }
        return shown;
    };
    // The menu's first item is "Open Orlavin".
    ASSERT_TRUE(choose("Down")) << "the tray menu did not open";
    EXPECT_TRUE(wait_until([&] { return x.mapped(window); }, 10s))
        << "\"Open Orlavin\" did not bring the window back: " << read_file(log);
    EXPECT_EQ(x.find("Orlavin"), window) << "the same window, not a new one";

    // Its last item is "Exit": the program ends on its own, cleanly.
    std::this_thread::sleep_for(500ms); // the restored window's first frames
    ASSERT_TRUE(choose("Up")) << "the tray menu did not open again";
    const std::optional<int> status = wait_for_exit(child, 20s);
    ASSERT_TRUE(status) << "\"Exit\" did not end the program: " << read_file(log);
    reaper.pid = 0;
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

} // namespace
} // namespace orlavin::test
