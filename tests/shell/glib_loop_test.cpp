// The GLib loop thread: work posted to it runs there in order, and what it hands back reaches a
// GUI loop asleep in its idle wait, which the hand-over wakes; GTK started on it leaves the
// process locale alone, so numbers print the same under a decimal-comma locale; and the file
// chooser shown from it answers the GUI thread through the same queue and wake.

#include <atomic>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <imgui.h>
#include <langinfo.h>
#include <locale.h>

#include "own_display.hpp"
#include "platform/channel.hpp"
#include "platform/gtk/file_dialog.hpp"
#include "platform/gtk/glib_loop.hpp"
#include "shell/glfw_context.hpp"
#include "shell/windows.hpp"
#include "shell/x11_window.hpp"
#include "support/program.hpp"
#include "support/test_support.hpp"

namespace orlavin::shell {
namespace {

using namespace std::chrono_literals;

// The GUI side: the real windows and GUI handle, the loop asleep in the handle's idle wait.
struct GuiLoop {
    std::unique_ptr<DesktopWindows> windows =
        DesktopWindows::create("Orlavin", {320, 240}, {200, 150});
    std::shared_ptr<GlfwContext> ctx =
        windows ? std::make_shared<GlfwContext>(*windows, std::vector<std::string>{}) : nullptr;

    // Waits (as the program's loop does) until `done` holds; a watchdog wakes the loop after
    // `limit` so that a lost wake-up fails the test rather than hanging it.
    bool sleep_until(const std::function<bool()>& done, std::chrono::seconds limit,
                     int* wakes = nullptr) {
        std::atomic<bool> finished{false};
        std::atomic<bool> fired{false};
        std::thread watchdog([&] {
            const auto end = std::chrono::steady_clock::now() + limit;
            while (!finished && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(10ms);
            }
            if (!finished) {
                fired = true;
                ctx->request_repaint();
            }
        });
        bool held = false;
        while (!(held = done()) && !fired) {
            ctx->wait();
            if (wakes != nullptr) {
                ++*wakes;
            }
        }
        finished = true;
        watchdog.join();
        return held && !fired;
    }
};

TEST(GlibLoop, PostedWorkRunsInOrderOnItsThreadAndItsAnswerWakesTheGuiLoop) {
    test::OwnDisplay& display = test::display_for_gtk();
    if (!display.why_not().empty()) {
        GTEST_SKIP() << display.why_not();
    }
    GuiLoop gui;
    ASSERT_TRUE(gui.windows);
    platform::GlibLoop& loop = platform::glib_loop();
    EXPECT_FALSE(loop.on_loop_thread());
    EXPECT_EQ(loop.context(), g_main_context_default()) << "GTK's own context";

    auto [sender, receiver] = platform::make_channel<int>();
    std::atomic<bool> all_on_loop{true};
    for (int i = 1; i <= 3; ++i) {
        loop.post([&, i, tx = sender] {
            all_on_loop = all_on_loop && platform::glib_loop().on_loop_thread();
            // The last job waits a little, so that the GUI loop is surely asleep by then.
            if (i == 3) {
                std::this_thread::sleep_for(100ms);
            }
            tx.send(i);
            if (i == 3) {
                gui.ctx->request_repaint();
            }
        });
    }
    std::vector<int> got;
    int wakes = 0;
    EXPECT_TRUE(gui.sleep_until(
        [&] {
            while (std::optional<int> value = receiver.try_recv()) {
                got.push_back(*value);
            }
            return got.size() == 3;
        },
        10s, &wakes))
        << "the hand-over did not wake the GUI loop";
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(all_on_loop);
    EXPECT_GE(wakes, 1);
}

std::string printed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", value);
    return text;
}

TEST(GlibLoop, GtkStartedOnItLeavesNumbersAsTheyWereUnderADecimalCommaLocale) {
    test::TempDir dir;
    if (!test::make_german_locale(dir.path())) {
        GTEST_SKIP() << "the de_DE locale cannot be built (package locales, scripts/setup.sh "
                        "--test installs it)";
    }
    test::OwnDisplay& display = test::display_for_gtk();
    if (!display.why_not().empty()) {
        GTEST_SKIP() << display.why_not();
    }
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(),
           1);
    ASSERT_EQ(printed(12.3), "12.3 ms");

    platform::GlibLoop& loop = platform::glib_loop();
    ASSERT_TRUE(loop.gtk_ready()) << "GTK opened the test's display";
    // What GTK would have set without being told not to, had it been asked on the GUI thread.
    auto [sender, receiver] = platform::make_channel<std::string>();
    loop.post([tx = sender] { tx.send(printed(12.3)); });
    const std::optional<std::string> on_loop = receiver.recv_for(10s);

    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_EQ(printed(12.3), "12.3 ms");
    std::ostringstream stream;
    stream << 0.25;
    EXPECT_EQ(stream.str(), "0.25");
    ASSERT_TRUE(on_loop);
    EXPECT_EQ(*on_loop, "12.3 ms") << "the loop thread prints the same";
}

TEST(GlibLoop, TheFileChooserAnswersTheGuiThreadThroughItsQueueAndWakesIt) {
    test::OwnDisplay& display = test::display_for_gtk();
    if (!display.why_not().empty()) {
        GTEST_SKIP() << display.why_not();
    }
    if (!test::have_tool("xdotool")) {
        GTEST_SKIP() << "xdotool is needed (scripts/setup.sh --test installs it)";
    }
    test::TempDir dir;
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(),
           1);
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    // The chooser keeps its own settings in memory, not in the desktop's settings service.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    const std::filesystem::path report = dir.path() / "chosen report.txt";
    std::ofstream(report) << "report\n";

    GuiLoop gui;
    ASSERT_TRUE(gui.windows);
    ASSERT_TRUE(platform::glib_loop().gtk_ready());
    platform::FileDialogs& dialogs = gui.ctx->file_dialogs();
    const platform::OpenFileOptions options{
        "import report", "Pick a test report", {{"Text", "*.txt"}, {"All files", "*.*"}}, {}};
    ASSERT_TRUE(dialogs.open_file(options));
    EXPECT_FALSE(dialogs.open_file(options)) << "one chooser at a time";
    EXPECT_FALSE(dialogs.take_choice()) << "no answer before the user is done";

    // The chooser is a window on the display: a path typed into it, and Return.
    const std::filesystem::path out = dir.path() / "xdotool.out";
    std::string id;
    ASSERT_TRUE(test::wait_until(
        [&] {
            test::run_tool({"xdotool", "search", "--name", "Pick a test report"}, display.name(),
                           out);
            id = test::read_file(out);
            return !id.empty();
        },
        20s))
        << "the chooser did not show";
    id = id.substr(0, id.find('\n'));
    ASSERT_TRUE(test::wait_until(
        [&] {
            return test::run_tool({"xdotool", "windowfocus", "--sync", id}, display.name(), out) ==
                   0;
        },
        10s));
    // On a loaded machine a key can reach the chooser before its location field is ready, so
    // the path is typed again until an answer comes (a chooser that already answered is gone).
    std::optional<platform::FileChoice> choice;
    for (int attempt = 0; attempt < 5 && !choice; ++attempt) {
        test::run_tool({"xdotool", "key", "--window", id, "ctrl+l"}, display.name(), out);
        std::this_thread::sleep_for(300ms);
        test::run_tool({"xdotool", "key", "--window", id, "ctrl+a"}, display.name(), out);
        test::run_tool({"xdotool", "type", "--delay", "5", report.string()}, display.name(), out);
        std::this_thread::sleep_for(300ms);
        test::run_tool({"xdotool", "key", "Return"}, display.name(), out);
        gui.sleep_until([&] { return (choice = dialogs.take_choice()).has_value(); }, 5s);
    }
    EXPECT_TRUE(choice) << "no answer reached the GUI thread";
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->purpose, "import report");
    ASSERT_TRUE(choice->path);
    EXPECT_EQ(*choice->path, report);
    EXPECT_TRUE(dialogs.open_file(options)) << "a new chooser once the first answered";
}

} // namespace
// The chooser's X window id, once it shows (empty when it never does).
std::string chooser_window(const std::string& title, const std::string& display,
                           const std::filesystem::path& out) {
    std::string id;
    test::wait_until(
        [&] {
            test::run_tool({"xdotool", "search", "--name", title}, display, out);
            id = test::read_file(out);
            return !id.empty();
        },
        20s);
    return id.substr(0, id.find('\n'));
}

TEST(GlibLoop, TheChooserBelongsToTheMainWindowWhichGoesOnDrawing) {
    test::OwnDisplay& display = test::display_for_gtk();
    if (!display.why_not().empty()) {
        GTEST_SKIP() << display.why_not();
    }
    if (!test::have_tool("xdotool") || !test::have_tool("xprop")) {
        GTEST_SKIP() << "xdotool and xprop are needed (scripts/setup.sh --test installs them)";
    }
    test::TempDir dir;
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // A window manager, as on a desktop, when there is one to start.
    std::optional<test::BackgroundProgram> manager;
    if (test::have_tool("openbox")) {
        manager.emplace(std::vector<std::string>{"openbox", "--sm-disable"},
                        (dir.path() / "openbox.log").string());
    }
    GuiLoop gui;
    ASSERT_TRUE(gui.windows);
    gui.windows->show_main();
    platform::FileDialogs& dialogs = gui.ctx->file_dialogs();
    const std::filesystem::path reports = dir.path() / "reports";
    std::filesystem::create_directories(reports);
    platform::OpenFileOptions options{
        "import report", "Pick an owned report", {{"Text", "*.txt"}}, reports};
    ASSERT_TRUE(dialogs.open_file(options));
    const std::filesystem::path out = dir.path() / "tool.out";
    const std::string id = chooser_window("Pick an owned report", display.name(), out);
    ASSERT_FALSE(id.empty()) << "the chooser did not show";
    EXPECT_TRUE(dialogs.showing());

    // WM_TRANSIENT_FOR names the main window, so a window manager keeps the chooser above it.
    const unsigned long owner = x_window_id(gui.windows->main_window());
    std::ostringstream hex;
    hex << "0x" << std::hex << owner;
    std::string transient;
    EXPECT_TRUE(test::wait_until(
        [&] {
            test::run_tool({"xprop", "-id", id, "WM_TRANSIENT_FOR"}, display.name(), out);
            transient = test::read_file(out);
            return transient.find(hex.str()) != std::string::npos;
        },
        10s))
        << transient << " (main window " << hex.str() << ")";

    // The main window's frames go on while the chooser is open: nothing waits for it.
    int frames = 0;
    for (int i = 0; i < 5; ++i) {
        gui.windows->main_frame([&] {
            ImGui::Text("frame %d", i);
            ++frames;
        });
    }
    EXPECT_EQ(frames, 5);
    EXPECT_TRUE(dialogs.showing());

    // Escape cancels it: an answer without a path, and the window takes input again.
    test::run_tool({"xdotool", "windowfocus", "--sync", id}, display.name(), out);
    ASSERT_EQ(test::run_tool({"xdotool", "key", "--window", id, "Escape"}, display.name(), out), 0);
    std::optional<platform::FileChoice> choice;
    EXPECT_TRUE(gui.sleep_until([&] { return (choice = dialogs.take_choice()).has_value(); }, 20s));
    ASSERT_TRUE(choice);
    EXPECT_FALSE(choice->path);
    EXPECT_FALSE(dialogs.showing());
}

} // namespace orlavin::shell
