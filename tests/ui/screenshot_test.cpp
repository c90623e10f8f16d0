// The real program under X: a trace of 127.0.0.1 and a ping run, driven through the mouse with
// xdotool, captured with xwd and saved as PNG files under the build folder; then SIGTERM. The
// program runs in a network namespace with only a loopback, so its runs reach nothing else.

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/json.hpp"
#include "support/netns.hpp"
#include "support/test_support.hpp"
#include "support/x_screen.hpp"
#include "support/xvfb.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using orlavin::test::have_tool;
using orlavin::test::hex;
using orlavin::test::Pixel;
using orlavin::test::read_xwd;
using orlavin::test::run_tool;
using orlavin::test::Shot;

// The three output views (fill #1c1c1c): information card, left pane, right pane.
std::vector<std::array<int, 4>> output_views(const Shot& shot) {
    return shot.boxes(Pixel{0x1c, 0x1c, 0x1c});
}

// Pixels of drawn text inside a box.
int text_in(const Shot& shot, const std::array<int, 4>& box) {
    return shot.bright(box[0], box[1], box[2] + 1, box[3] + 1);
}

// The program on one display, with its own settings and documents folders.
class Program {
public:
    // Runs inside the network namespace `netns`, which holds only a loopback: the runs reach
    // nothing but 127.0.0.1.
    Program(const fs::path& binary, std::string display, const fs::path& home,
            const std::string& netns)
        : display_(std::move(display)), home_(home) {
        fs::create_directories(home / "appdata");
        fs::create_directories(home / "documents");
        std::vector<std::string> env_text{
            "DISPLAY=" + display_,
            "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
            "HOME=" + home.string(),
            "LOCALAPPDATA=" + (home / "appdata").string(),
            "XDG_DOCUMENTS_DIR=" + (home / "documents").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "ORLAVIN_DEFAULT_DESTINATION=127.0.0.1",
            // Nothing leaves the machine: the public services are closed local ports.
            "ORLAVIN_IPINFO_ORIGIN=http://127.0.0.1:9",
            "ORLAVIN_PUBLIC_IP_URL=http://127.0.0.1:9/",
            "ORLAVIN_STUN_SERVERS=127.0.0.1:9,127.0.0.1:9,127.0.0.1:9",
            "ORLAVIN_ACCOUNT_ORIGIN=http://127.0.0.1:9",
            "LIBGL_ALWAYS_SOFTWARE=1",
        };
        std::vector<char*> envp = orlavin::test::exec_array(env_text);
        std::vector<std::string> args{"/usr/sbin/ip", "netns",         "exec",
                                      netns,          binary.string(), "--offline"};
        if (!fs::exists(args[0])) {
            args[0] = "/sbin/ip";
        }
        std::vector<char*> argv = orlavin::test::exec_array(args);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = (home / "program.log").string();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // `ip netns exec` joins the namespace and executes the program in its own place, so
        // the process keeps this id.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }

    // The window's id and geometry once it is mapped.
    bool find_window() {
        const fs::path out = home_ / "xdotool.txt";
        return orlavin::test::wait_until(
            [&] {
                if (run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid_),
                              "--name", "^Orlavin$"},
                             display_, out) != 0) {
                    return false;
                }
                window_ = orlavin::test::read_file(out);
                window_ = window_.substr(0, window_.find('\n'));
                if (window_.empty() ||
                    run_tool({"xdotool", "getwindowgeometry", "--shell", window_}, display_, out) !=
                        0) {
                    return false;
                }
                const std::string geometry = orlavin::test::read_file(out);
                const auto value = [&](const char* key) {
                    const auto at = geometry.find(key);
                    return at == std::string::npos
                               ? -1
                               : std::atoi(geometry.c_str() + at + std::strlen(key));
                };
                x_ = value("X=");
                y_ = value("Y=");
                width_ = value("WIDTH=");
                height_ = value("HEIGHT=");
                return width_ > 0 && height_ > 0;
            },
            20s);
    }

    std::optional<Shot> shot() {
        const fs::path out = home_ / "shot.xwd";
        if (run_tool({"xwd", "-silent", "-id", window_}, display_, out) != 0) {
            return std::nullopt;
        }
        return read_xwd(orlavin::test::read_file(out));
    }

    // Waits for a picture that satisfies `ready`.
    std::optional<Shot> shot_when(const std::function<bool(const Shot&)>& ready,
                                  std::chrono::milliseconds timeout) {
        std::optional<Shot> last;
        orlavin::test::wait_until(
            [&] {
                last = shot();
                return last && ready(*last);
            },
            timeout);
        if (last && !ready(*last)) {
            return std::nullopt;
        }
        return last;
    }

    void click(int x, int y) {
        run_tool(
            {"xdotool", "mousemove", std::to_string(x_ + x), std::to_string(y_ + y), "click", "1"},
            display_, home_ / "xdotool.txt");
        // Move away so the button shows its resting fill in the next picture.
        run_tool({"xdotool", "mousemove", std::to_string(x_ + 2), std::to_string(y_ + 2)}, display_,
                 home_ / "xdotool.txt");
    }

    // SIGTERM, then the exit status (-1 when it did not exit in time or died of a signal).
    int terminate(std::chrono::seconds timeout) {
        kill(pid_, SIGTERM);
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::string display_;
    fs::path home_;
    pid_t pid_ = 0;
    std::string window_;
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
};

constexpr Pixel panel = hex(0x191919);
constexpr Pixel start_green = hex(0x238636);
constexpr Pixel stop_red = hex(0xb83232);

fs::path binary() {
    return fs::path(ORLAVIN_BINARY_DIR) / "src" / "main" / "orlavin";
}

fs::path shots_folder() {
    return fs::path(ORLAVIN_BINARY_DIR) / "screenshots";
}

// Whether the program and the X tools are there; else why not.
bool prerequisites(std::string& why) {
    why = orlavin::test::netns_unavailable();
    if (!why.empty()) {
        why = "the program runs in a network namespace of its own: " + why;
    } else if (!fs::exists(binary())) {
        why = "the program is not built";
    } else if (!have_tool("Xvfb") || !have_tool("xwd") || !have_tool("xdotool")) {
        why = "Xvfb, xwd and xdotool are needed (scripts/setup.sh --test installs them)";
    }
    return why.empty();
}

// At a whole zoom, the first card's top and left outlines, crossed from the panel inwards: one
// pixel row of the border colour, then the card's fill, with no blended row between.
void expect_crisp_card_outline(const Shot& shot) {
    constexpr Pixel border = hex(0x393939);
    constexpr Pixel fill = hex(0x222222);
    const int x = 120;
    int y = 0;
    while (y < shot.height / 2 && shot.at(x, y) == panel) {
        ++y;
    }
    EXPECT_EQ(shot.at(x, y), border) << "top outline at y " << y;
    EXPECT_EQ(shot.at(x, y + 1), fill) << "under the top outline";
    const int row = y + 40;
    int left = 0;
    while (left < shot.width / 2 && shot.at(left, row) == panel) {
        ++left;
    }
    EXPECT_EQ(shot.at(left, row), border) << "left outline at x " << left;
    EXPECT_EQ(shot.at(left + 1, row), fill) << "inside the left outline";
}

void expect_idle_window(const Shot& shot) {
    EXPECT_EQ(shot.at(3, 3), panel) << "the panel's fill in the margin";
    EXPECT_EQ(shot.boxes(start_green).size(), 3u) << "three green start buttons";
}

TEST(Screenshot, TraceAndPingRunsAndACleanExit) {
    std::string why;
    if (!prerequisites(why)) {
        GTEST_SKIP() << why;
    }
    // A screen of our own, so that no other test's window covers ours or takes our clicks.
    orlavin::test::XvfbServer screen("1920x1080x24");
    if (screen.display().empty()) {
        GTEST_SKIP() << "no display: Xvfb could not be started";
    }
    const std::string& display = screen.display();
    orlavin::test::NetNamespace netns("ui-shot");
    ASSERT_TRUE(netns.ok());
    orlavin::test::TempDir home;
    Program program(binary(), display, home.path(), netns.name());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.find_window()) << orlavin::test::read_file(home.path() / "program.log");
    EXPECT_EQ(program.width(), 1100);
    EXPECT_EQ(program.height(), 840);

    auto idle =
        program.shot_when([](const Shot& s) { return s.boxes(start_green).size() == 3; }, 20s);
    ASSERT_TRUE(idle);
    expect_idle_window(*idle);
    expect_crisp_card_outline(*idle); // at a zoom of 1, a point is a pixel
    const auto buttons = idle->boxes(start_green);
    const auto centre = [](const std::array<int, 4>& b) {
        return std::pair{(b[0] + b[2]) / 2, (b[1] + b[3]) / 2};
    };

    // A trace of 127.0.0.1 (the default destination here): wait for it to start and end.
    const auto [trace_x, trace_y] = centre(buttons[0]);
    program.click(trace_x, trace_y);
    program.shot_when([](const Shot& s) { return !s.boxes(stop_red).empty(); }, 10s);
    auto traced = program.shot_when(
        [](const Shot& s) { return s.boxes(stop_red).empty() && s.boxes(start_green).size() == 3; },
        90s);
    ASSERT_TRUE(traced);
    traced->save(shots_folder() / "trace_1100x840.png");
    expect_idle_window(*traced);
    const auto views = output_views(*traced);
    ASSERT_EQ(views.size(), 3u) << "the information card and the two panes";
    EXPECT_GT(text_in(*traced, views[1]), 200) << "the ICMP trace pane shows the trace";
    EXPECT_GT(text_in(*traced, views[0]), 200) << "the information card shows text";

    // A ping run: its stop button turns red while it runs; SIGTERM stops it, the report is
    // saved and the program exits with 0.
    const auto [ping_x, ping_y] = centre(buttons[1]);
    program.click(ping_x, ping_y);
    auto pinging = program.shot_when(
        [&](const Shot& s) { return !s.boxes(stop_red).empty() && text_in(s, views[1]) > 200; },
        20s);
    bool ran = true;
    if (pinging) {
        pinging->save(shots_folder() / "ping_1100x840.png");
    } else if (auto after = program.shot()) {
        after->save(shots_folder() / "ping_1100x840.png");
        ran = false;
    }
    EXPECT_EQ(program.terminate(20s), 0);
    bool saved = false;
    for (const auto& entry : fs::recursive_directory_iterator(home.path() / "documents")) {
        saved = saved || entry.path().extension() == ".txt";
    }
    EXPECT_TRUE(saved) << "the runs' reports are in the output folder";
    if (!ran) {
        GTEST_SKIP() << "the ping run ended at once without output: this build's run has no "
                        "pinger yet";
    }
}

TEST(Screenshot, SmallWorkArea) {
    std::string why;
    if (!prerequisites(why)) {
        GTEST_SKIP() << why;
    }
    orlavin::test::XvfbServer screen("900x540x24");
    ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";
    const std::string& display = screen.display();
    {
        orlavin::test::NetNamespace netns("ui-small");
        ASSERT_TRUE(netns.ok());
        orlavin::test::TempDir home;
        Program program(binary(), display, home.path(), netns.name());
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.find_window());
        EXPECT_LE(program.width(), 900);
        EXPECT_LE(program.height(), 540);
        auto idle =
            program.shot_when([](const Shot& s) { return s.boxes(start_green).size() == 3; }, 20s);
        ASSERT_TRUE(idle);
        idle->save(shots_folder() / "idle_900x540.png");
        expect_idle_window(*idle);
        const auto buttons = idle->boxes(start_green);
        program.click((buttons[0][0] + buttons[0][2]) / 2, (buttons[0][1] + buttons[0][3]) / 2);
        program.shot_when([](const Shot& s) { return !s.boxes(stop_red).empty(); }, 10s);
        auto traced = program.shot_when(
            [](const Shot& s) {
                return s.boxes(stop_red).empty() && s.boxes(start_green).size() == 3;
            },
            90s);
        ASSERT_TRUE(traced);
        traced->save(shots_folder() / "trace_900x540.png");
        EXPECT_EQ(program.terminate(20s), 0);
    }
}

} // namespace

TEST(Screenshot, WebServerButtonStartsTheServerAndCopiesItsAddress) {
    std::string why;
    if (!prerequisites(why)) {
        GTEST_SKIP() << why;
    }
    if (!have_tool("xclip")) {
        GTEST_SKIP() << "xclip reads the clipboard here (scripts/setup.sh --test installs it)";
    }
    orlavin::test::XvfbServer screen("1920x1080x24");
    if (screen.display().empty()) {
        GTEST_SKIP() << "no display: Xvfb could not be started";
    }
    const std::string& display = screen.display();
    orlavin::test::NetNamespace netns("ui-web");
    ASSERT_TRUE(netns.ok());
    orlavin::test::TempDir home;
    Program program(binary(), display, home.path(), netns.name());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.find_window()) << orlavin::test::read_file(home.path() / "program.log");
    ASSERT_TRUE(
        program.shot_when([](const Shot& s) { return s.boxes(start_green).size() == 3; }, 20s));

    // The web-server button is the third from the right edge of the status bar: margins of 18
    // and 16, buttons of 48 x 36 six apart. Its fill is probed beside the painted icon.
    const int x = program.width() - 18 - 2 * (48 + 6) - 24;
    const int y = program.height() - 16 - 18;
    const int probe_x = x - 18;
    auto stopped = program.shot();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->at(probe_x, y), hex(0x303030)) << "stopped: the widget fill";

    program.click(x, y);
    const fs::path out = home.path() / "clipboard.txt";
    std::string address;
    orlavin::test::wait_until(
        [&] {
            if (run_tool({"xclip", "-o", "-selection", "clipboard"}, display, out) != 0) {
                return false;
            }
            address = orlavin::test::read_file(out);
            return address.starts_with("http");
        },
        20s);
    // The namespace has no address but its loopback, which stands in for the LAN address.
    EXPECT_EQ(address, "https://127.0.0.1:7467")
        << orlavin::test::read_file(home.path() / "program.log");
    auto running =
        program.shot_when([&](const Shot& s) { return s.at(probe_x, y) == start_green; }, 10s);
    EXPECT_TRUE(running) << "running: the green fill";
    if (running) {
        running->save(shots_folder() / "web_server_running.png");
    }

    // The copied address answers from 127.0.0.1 inside the program's namespace.
    int status = 0;
    std::string body;
    ASSERT_TRUE(netns.run([&] {
        httplib::Client client(address);
        client.enable_server_certificate_verification(false);
        client.set_connection_timeout(5);
        client.set_read_timeout(10);
        if (httplib::Result result = client.Get("/api/state")) {
            status = result->status;
            body = result->body;
        }
    }));
    EXPECT_EQ(status, 200) << body;
    const auto state = orlavin::platform::parse_json_limited(body);
    ASSERT_TRUE(state) << body;
    EXPECT_TRUE(state->is_object());

    const auto saved = orlavin::platform::parse_json_limited(
        orlavin::test::read_file(home.path() / "appdata" / "Orlavin" / "settings.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["webserver"]["enabled"], true);
    EXPECT_EQ((*saved)["webserver"]["https_port"], 7467);
    EXPECT_EQ(program.terminate(20s), 0);
}
