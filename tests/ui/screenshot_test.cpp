// The real program under X: a trace of 127.0.0.1 and a ping run, driven through the mouse with
// xdotool, captured with xwd and saved as PNG files under the build folder; then SIGTERM. The
// program runs in a network namespace with only a loopback, so its runs reach nothing else.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "platform/json.hpp"
#include "support/netns.hpp"
#include "support/program_window.hpp"
#include "support/test_support.hpp"
#include "support/x_screen.hpp"
#include "support/xvfb.hpp"
#include "ui/fonts.hpp"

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

using orlavin::test::ProgramWindow;
using orlavin::test::XWindow;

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
    ProgramWindow program(binary(), display, home.path(), netns.name());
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
    // A click that a busy machine's first frames miss is given again, as long as no run has
    // started (no stop button) or already ended (no text in the information card).
    const auto started = [](const Shot& s) {
        const auto views = output_views(s);
        return !s.boxes(stop_red).empty() || (views.size() == 3 && text_in(s, views[0]) > 200);
    };
    program.click_until(trace_x, trace_y, started);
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
    // The click is given again only while no stop button shows: a second one would stop it.
    program.click_until(ping_x, ping_y, [](const Shot& s) { return !s.boxes(stop_red).empty(); });
    auto pinging = program.shot_when(
        [&](const Shot& s) { return !s.boxes(stop_red).empty() && text_in(s, views[1]) > 200; },
        20s);
    EXPECT_TRUE(pinging) << "the ping run shows its stop button and its output";
    if (pinging) {
        pinging->save(shots_folder() / "ping_1100x840.png");
    }
    EXPECT_EQ(program.terminate(20s), 0);
    bool saved = false;
    for (const auto& entry : fs::recursive_directory_iterator(home.path() / "documents")) {
        saved = saved || entry.path().extension() == ".txt";
    }
    EXPECT_TRUE(saved) << "the runs' reports are in the output folder";
}

// Pixels of exactly `colour` inside a box.
int pixels_of(const Shot& shot, const std::array<int, 4>& box, Pixel colour) {
    int count = 0;
    for (int y = box[1]; y <= box[3]; ++y) {
        for (int x = box[0]; x <= box[2]; ++x) {
            count += shot.at(x, y) == colour ? 1 : 0;
        }
    }
    return count;
}

// The plot area of a graph drawn in an output view: below its 22-point slider row.
std::array<int, 4> plot_area(const std::array<int, 4>& view) {
    return {view[0], view[1] + 22, view[2], view[3]};
}

// The right end of what is drawn in a graph's slider row: the word after the slider, which
// reaches further right for "History" than for "Live".
int slider_row_right(const Shot& shot, const std::array<int, 4>& view) {
    for (int x = view[2]; x >= view[0]; --x) {
        if (shot.bright(x, view[1] + 2, x + 1, view[1] + 21) > 0) {
            return x;
        }
    }
    return -1;
}

TEST(Screenshot, PingGraphsOfLoopbackAddressesLiveAndFromHistory) {
    std::string why;
    if (!prerequisites(why)) {
        GTEST_SKIP() << why;
    }
    orlavin::test::XvfbServer screen("1920x1080x24");
    ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";
    // The gateway the right pane pings is the echo end of a second namespace of this test.
    orlavin::test::NetNamespace netns("ui-graph");
    orlavin::test::NetNamespace far("ui-graph-far");
    ASSERT_TRUE(netns.ok() && far.ok());
    ASSERT_TRUE(orlavin::test::make_echo_pair(netns, far));
    ASSERT_TRUE(netns.ip({"route", "add", "default", "via", "10.77.0.2"}));
    // Everything else is refused at once, as in a namespace with only a loopback, so that the
    // run's DNS lookups fail quickly instead of waiting for the far side.
    ASSERT_TRUE(netns.ip({"route", "add", "unreachable", "0.0.0.0/1"}));
    ASSERT_TRUE(netns.ip({"route", "add", "unreachable", "128.0.0.0/1"}));
    // Loopback replies all take "<1 ms", so the hosts' lines lie on one another and only the
    // last host's colour would show. Losing about half the echoes of the later hosts at random
    // leaves gaps through which each earlier host's dots show.
    ASSERT_TRUE(netns.nft("table inet graph_gaps {\n"
                          "  chain out {\n"
                          "    type filter hook output priority 0; policy accept;\n"
                          "    ip daddr { 127.0.0.2, 127.0.0.3, 127.0.0.4 } icmp type "
                          "echo-request numgen random mod 2 == 0 drop\n"
                          "  }\n"
                          "}\n"));
    orlavin::test::TempDir home;
    ProgramWindow program(binary(), screen.display(), home.path(), netns.name(),
                          {"ORLAVIN_TEST_RUN=ping 127.0.0.1,127.0.0.2,127.0.0.3,127.0.0.4"});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.find_window()) << orlavin::test::read_file(home.path() / "program.log");

    // Both panes show their ping lines while the run is on.
    auto pinging = program.shot_when(
        [](const Shot& s) {
            const auto views = output_views(s);
            return !s.boxes(stop_red).empty() && views.size() == 3 && text_in(s, views[1]) > 200 &&
                   text_in(s, views[2]) > 100;
        },
        30s);
    if (!pinging) {
        if (auto last = program.shot()) {
            last->save(shots_folder() / "ping_graphs_failed.png");
        }
    }
    ASSERT_TRUE(pinging) << orlavin::test::read_file(home.path() / "program.log");
    const auto views = output_views(*pinging);
    // Each footer's graph toggle: right-aligned under the view, 6 below it, 24 high.
    for (int pane : {1, 2}) {
        program.click(views[pane][2] + 1 - 14, views[pane][3] + 1 + 6 + 12);
    }
    const std::array<Pixel, 4> series{hex(0xadd8e6), hex(0x90ee90), hex(0xff8080), hex(0xffff00)};
    const auto graphs_drawn = [&](const Shot& s) {
        for (const Pixel& colour : series) {
            if (pixels_of(s, plot_area(views[1]), colour) < 3) {
                return false;
            }
        }
        return pixels_of(s, plot_area(views[2]), series[0]) >= 3;
    };
    // A click that lands between two frames of a loaded machine can be missed: a pane that still
    // shows its text lines under the slider's place gets its toggle clicked again.
    std::optional<Shot> live;
    for (int attempt = 0; attempt < 3 && !live; ++attempt) {
        live = program.shot_when(graphs_drawn, 30s);
        if (live) {
            break;
        }
        if (auto now = program.shot()) {
            for (int pane : {1, 2}) {
                const auto& v = views[pane];
                if (text_in(*now, {v[0] + 10, v[1] + 40, v[2] - 10, v[1] + 80}) > 200) {
                    program.click(views[pane][2] + 1 - 14, views[pane][3] + 1 + 6 + 12);
                }
            }
        }
    }
    if (!live) {
        if (auto last = program.shot()) {
            last->save(shots_folder() / "ping_graphs_failed.png");
        }
    }
    ASSERT_TRUE(live) << "every host's colour in the left plot and the gateway's in the right";
    live->save(shots_folder() / "ping_graphs_live.png");
    const int live_right = slider_row_right(*live, views[1]);
    ASSERT_GT(live_right, views[1][0]) << "the slider row is drawn";

    // Once a host has more than 100 samples, pressing the slider's left end goes back into
    // the history, and the word after the slider becomes the longer "History".
    std::optional<Shot> history;
    const auto until = std::chrono::steady_clock::now() + 180s;
    while (std::chrono::steady_clock::now() < until) {
        program.click(views[1][0] + 8 + 2, views[1][1] + 2 + 9);
        history = program.shot_when(
            [&](const Shot& s) { return slider_row_right(s, views[1]) > live_right + 8; }, 2s);
        if (history) {
            break;
        }
    }
    ASSERT_TRUE(history) << "the slider did not go back into the history";
    history->save(shots_folder() / "ping_graphs_history.png");
    EXPECT_GT(slider_row_right(*history, views[1]), live_right + 8) << "\"History\" is shown";
    for (const Pixel& colour : series) {
        EXPECT_GE(pixels_of(*history, plot_area(views[1]), colour), 3)
            << "the history window shows every host";
    }
    EXPECT_EQ(program.terminate(20s), 0);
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
        ProgramWindow program(binary(), display, home.path(), netns.name());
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
        program.click_until((buttons[0][0] + buttons[0][2]) / 2,
                            (buttons[0][1] + buttons[0][3]) / 2, [](const Shot& s) {
                                return !s.boxes(stop_red).empty() ||
                                       s.boxes(start_green).size() < 3;
                            });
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

// The part of a screen shot that `window` covers.
Shot crop(const Shot& screen, const XWindow& window) {
    Shot part;
    part.width = std::max(0, std::min(window.width, screen.width - window.x));
    part.height = std::max(0, std::min(window.height, screen.height - window.y));
    part.pixels.reserve(static_cast<std::size_t>(part.width * part.height));
    for (int y = 0; y < part.height; ++y) {
        for (int x = 0; x < part.width; ++x) {
            part.pixels.push_back(screen.at(window.x + x, window.y + y));
        }
    }
    return part;
}

// Pixels of exactly `colour` in a box.
int count_of(const Shot& shot, const std::array<int, 4>& box, Pixel colour) {
    int count = 0;
    for (int y = box[1]; y <= box[3]; ++y) {
        for (int x = box[0]; x <= box[2]; ++x) {
            count += shot.at(x, y) == colour ? 1 : 0;
        }
    }
    return count;
}

constexpr Pixel selected_tab = hex(0x3a3a3a);
constexpr Pixel field_fill = hex(0x2c2c2c);
constexpr Pixel toolbar_fill = hex(0x303030);

std::pair<int, int> centre_of(const std::array<int, 4>& b) {
    return {(b[0] + b[2]) / 2, (b[1] + b[3]) / 2};
}

TEST(Screenshot, SettingsWindowTabsTheDimmedMainWindowAndASave) {
    std::string why;
    if (!prerequisites(why)) {
        GTEST_SKIP() << why;
    }
    orlavin::test::XvfbServer screen("1920x1080x24");
    ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";
    orlavin::test::NetNamespace netns("ui-settings");
    ASSERT_TRUE(netns.ok());
    orlavin::test::TempDir home;
    ProgramWindow program(binary(), screen.display(), home.path(), netns.name());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.find_window()) << orlavin::test::read_file(home.path() / "program.log");
    auto idle =
        program.shot_when([](const Shot& s) { return s.boxes(start_green).size() == 3; }, 20s);
    ASSERT_TRUE(idle);
    const auto runs = idle->boxes(start_green);

    // The toolbar's first button, "Settings", right of the third run button on its row.
    std::optional<std::array<int, 4>> settings_button;
    for (const auto& box : idle->boxes(toolbar_fill)) {
        if (box[0] > runs[2][2] && std::abs(box[1] - runs[2][1]) <= 3 &&
            (!settings_button || box[0] < (*settings_button)[0])) {
            settings_button = box;
        }
    }
    ASSERT_TRUE(settings_button) << "the Settings button is enabled, in the toolbar's fill";
    const auto [settings_x, settings_y] = centre_of(*settings_button);
    program.click(settings_x, settings_y);

    XWindow settings;
    ASSERT_TRUE(program.find_window_named("^Orlavin Settings$", settings));
    EXPECT_EQ(settings.width, 620);
    EXPECT_EQ(settings.height, 680);

    // A screen whose settings window shows a selected tab.
    std::optional<Shot> whole;
    const auto settled = [&](const std::function<bool(const Shot&)>& ready) {
        return orlavin::test::wait_until(
            [&] {
                whole = program.screen();
                return whole && ready(crop(*whole, settings));
            },
            10s);
    };
    ASSERT_TRUE(settled([](const Shot& s) { return !s.boxes(selected_tab).empty(); }));

    // Behind it the main window is dimmed: its first run button, which the settings window does
    // not cover, has no pixel of the green it shows when enabled.
    const XWindow& main = program.main_window();
    Shot behind = crop(*whole, main);
    whole->save(shots_folder() / "settings_over_dimmed_main.png");
    EXPECT_EQ(count_of(behind, runs[0], start_green), 0) << "the main window is dimmed";
    EXPECT_GT(count_of(*idle, runs[0], start_green), 1000) << "and was not before";

    // The five tabs, each picked by a click right of the selected one.
    const std::array<const char*, 5> names{"webserver", "startup", "output", "remote_access",
                                           "updates"};
    std::vector<std::array<int, 4>> tabs;
    std::vector<std::array<int, 4>> webserver_fields;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            const auto& previous = tabs.back();
            const auto moved_on = [&](const Shot& s) {
                const auto selected = s.boxes(selected_tab);
                return !selected.empty() && selected[0][0] > previous[2];
            };
            // A click on a busy machine can still be missed; a second one selects the same tab.
            bool selected = false;
            for (int attempt = 0; attempt < 3 && !selected; ++attempt) {
                program.click_in(settings, previous[2] + 16, centre_of(previous).second);
                selected = settled(moved_on);
            }
            ASSERT_TRUE(selected) << names[i];
        }
        const Shot tab = crop(*whole, settings);
        tab.save(shots_folder() / ("settings_" + std::string(names[i]) + ".png"));
        const auto selected = tab.boxes(selected_tab);
        ASSERT_EQ(selected.size(), 1u) << names[i];
        tabs.push_back(selected[0]);
        EXPECT_EQ(tab.at(3, 3), panel) << names[i];
        EXPECT_EQ(tab.boxes(start_green).size(), 1u) << names[i] << ": the Save Settings button";
        EXPECT_GT(tab.bright(20, selected[0][3] + 10, tab.width - 20, tab.height - 60), 300)
            << names[i] << ": the tab's body shows its texts";
        if (i == 0) {
            webserver_fields = tab.boxes(field_fill);
        }
    }
    ASSERT_EQ(webserver_fields.size(), 6u) << "two ports, user name, password, certificate, key";

    // Back on the first tab: a new plain port and a password, then "Save Settings". A busy
    // machine's frames can miss a click; each step is safe to repeat (a tab chosen again, the
    // fields' texts selected whole and typed again).
    const auto [first_x, first_y] = centre_of(tabs[0]);
    bool back = false;
    for (int attempt = 0; attempt < 3 && !back; ++attempt) {
        program.click_in(settings, first_x, first_y);
        back = settled([&](const Shot& s) {
            const auto selected = s.boxes(selected_tab);
            return !selected.empty() && selected[0][0] == tabs[0][0];
        });
    }
    ASSERT_TRUE(back);
    const std::string password = "correct horse battery";
    const fs::path folder = home.path() / "appdata" / "Orlavin";
    nlohmann::json saved;
    const auto saved_with_port = [&] {
        saved = nlohmann::json::parse(orlavin::test::read_file(folder / "settings.json"), nullptr,
                                      false);
        return saved.is_object() && saved["webserver"].is_object() &&
               saved["webserver"]["http_port"] == 8123;
    };
    bool stored = false;
    for (int attempt = 0; attempt < 3 && !stored; ++attempt) {
        const auto [port_x, port_y] = centre_of(webserver_fields[0]);
        program.click_in(settings, port_x, port_y);
        program.key("ctrl+a");
        program.type("8123");
        const auto [password_x, password_y] = centre_of(webserver_fields[3]);
        program.click_in(settings, password_x, password_y);
        program.key("ctrl+a");
        program.type(password);
        ASSERT_TRUE(settled([](const Shot&) { return true; }));
        const Shot typed = crop(*whole, settings);
        typed.save(shots_folder() / "settings_typed.png");
        const auto save = typed.boxes(start_green);
        ASSERT_EQ(save.size(), 1u);
        const auto [save_x, save_y] = centre_of(save[0]);
        program.click_in(settings, save_x, save_y);
        stored = orlavin::test::wait_until(saved_with_port, 10s);
    }
    EXPECT_TRUE(stored) << saved.dump();
    const nlohmann::json hash = saved["webserver"]["password_hash"];
    ASSERT_TRUE(hash.is_string()) << saved.dump();
    EXPECT_TRUE(std::regex_match(hash.get<std::string>(), std::regex("[0-9a-f]{16,}:[0-9a-f]{64}")))
        << hash;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(orlavin::test::read_file(entry.path()).find(password), std::string::npos)
                << entry.path();
        }
    }
    ASSERT_TRUE(settled([](const Shot&) { return true; }));
    crop(*whole, settings).save(shots_folder() / "settings_saved.png");

    // Escape closes it and the main window takes its colours back.
    program.key("Escape");
    EXPECT_TRUE(program.window_gone("^Orlavin Settings$"));
    EXPECT_TRUE(
        program.shot_when([](const Shot& s) { return s.boxes(start_green).size() == 3; }, 10s));
    EXPECT_EQ(program.terminate(20s), 0);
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
    ProgramWindow program(binary(), display, home.path(), netns.name());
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

    // Given again only while the fill is not green: a click on a running server opens it.
    auto running = program.click_until(
        x, y, [&](const Shot& s) { return s.at(probe_x, y) == start_green; }, 20s);
    EXPECT_TRUE(running) << "running: the green fill";
    if (running) {
        running->save(shots_folder() / "web_server_running.png");
    }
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

// The program's report of the characters its font atlas looked up (ORLAVIN_TEST_GLYPHS): per
// code point, one digit per text style, 1 where that style's font has the glyph.
std::map<unsigned, std::string> glyph_report(const fs::path& file) {
    std::map<unsigned, std::string> report;
    std::istringstream lines(orlavin::test::read_file(file));
    std::string code;
    std::string styles;
    while (lines >> code >> styles) {
        report[static_cast<unsigned>(std::stoul(code, nullptr, 16))] = styles;
    }
    return report;
}

// The characters of `text` the atlas does not start with: it gains them when they appear.
std::vector<unsigned> not_in_first_atlas(const std::string& text) {
    const orlavin::ui::GlyphCoverage first_atlas;
    std::vector<unsigned> chars;
    for (const char* p = text.data(); p < text.data() + text.size();) {
        unsigned c = 0;
        p += ImTextCharFromUtf8(&c, p, text.data() + text.size());
        if (c <= 0xffff && !first_atlas.present(static_cast<ImWchar>(c))) {
            chars.push_back(c);
        }
    }
    return chars;
}

// Destinations in Vietnamese, Greek, Cyrillic, Arabic and Chinese letters, entered into the
// field and shown in the output: every letter is drawn from a font that has it (none as the
// toolkit's fallback glyph), in the field's style and in the output's.
TEST(Screenshot, InternationalDestinationsShowTheirLetters) {
    using orlavin::ui::FontRole;
    std::string why;
    if (!prerequisites(why)) {
        GTEST_SKIP() << why;
    }
    if (!have_tool("xclip")) {
        GTEST_SKIP()
            << "xclip puts the names on the clipboard (scripts/setup.sh --test installs it)";
    }
    orlavin::test::XvfbServer screen("1920x1080x24");
    ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";
    orlavin::test::NetNamespace netns("ui-fonts");
    ASSERT_TRUE(netns.ok());
    orlavin::test::TempDir home;
    const fs::path report_file = home.path() / "glyphs.txt";
    ProgramWindow program(binary(), screen.display(), home.path(), netns.name(),
                          {"ORLAVIN_TEST_GLYPHS=" + report_file.string()});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.find_window()) << orlavin::test::read_file(home.path() / "program.log");
    auto idle =
        program.shot_when([](const Shot& s) { return s.boxes(start_green).size() == 3; }, 20s);
    ASSERT_TRUE(idle);
    const auto fields = idle->boxes(field_fill);
    ASSERT_FALSE(fields.empty()) << "the destinations field";
    const auto field = fields[0];
    const auto runs = idle->boxes(start_green);

    // The program's report: whether each of `chars` is in the atlas for the text style `role`.
    std::map<unsigned, std::string> report;
    const auto in_style = [&](const std::vector<unsigned>& chars, orlavin::ui::FontRole role) {
        report = glyph_report(report_file);
        const auto style = static_cast<std::size_t>(role);
        for (unsigned c : chars) {
            if (report.count(c) == 0 || report[c].size() <= style || report[c][style] != '1') {
                return false;
            }
        }
        return true;
    };
    // Text put in place of the field's through the clipboard, until the fields' style has its
    // characters. (xdotool types a character the keyboard map lacks by mapping a spare key code
    // for it and taking the mapping back at once; GLFW reads the key after that, as nothing or
    // as another character.)
    const fs::path clipboard = home.path() / "clipboard.txt";
    const auto enter = [&](const std::string& text) {
        std::ofstream(clipboard, std::ios::binary | std::ios::trunc) << text;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto [field_x, field_y] = centre_of(field);
            program.click(field_x, field_y);
            program.key("ctrl+a");
            run_tool({"xclip", "-selection", "clipboard", "-i", clipboard.string()},
                     screen.display(), home.path() / "xclip.txt");
            program.key("ctrl+v");
            if (orlavin::test::wait_until(
                    [&] { return in_style(not_in_first_atlas(text), FontRole::Body); }, 10s)) {
                return true;
            }
        }
        return false;
    };

    const std::string names = "thư-viện.vn, ελληνικά.gr, пример.рф, مثال.مصر, 例子.中国";
    ASSERT_GT(not_in_first_atlas(names).size(), 20u) << "all but ASCII";
    ASSERT_TRUE(enter(names)) << orlavin::test::read_file(report_file);
    EXPECT_TRUE(in_style(not_in_first_atlas(names), FontRole::Monospace)) << "the output's style";

    // A ping run of the five: none resolves in a namespace with only a loopback. The output
    // names them in their ASCII form (Punycode), as the lookups use them.
    const auto [ping_x, ping_y] = centre_of(runs[1]);
    const auto pinged = program.click_until(
        ping_x, ping_y,
        [&](const Shot& s) {
            const auto views = output_views(s);
            return s.boxes(stop_red).empty() && views.size() == 3 && text_in(s, views[1]) > 400;
        },
        30s);
    ASSERT_TRUE(pinged);
    pinged->save(shots_folder() / "international_destinations.png");
    EXPECT_GT(text_in(*pinged, field), 300) << "the field shows the names";

    // A name refused with its text quoted in the status bar, with characters seen nowhere else.
    ASSERT_TRUE(enter("ελληνικά@日本.jp"));
    EXPECT_TRUE(in_style(not_in_first_atlas("日本"), FontRole::Small)) << "the status style";
    const int status_top = pinged->height - 40;
    const auto status_ink = [&](const Shot& s) {
        return s.bright(0, status_top, s.width / 2, s.height);
    };
    program.click(ping_x, ping_y);
    const auto refused = program.shot_when(
        [&](const Shot& s) {
            return s.boxes(start_green).size() == 3 && status_ink(s) != status_ink(*pinged);
        },
        10s);
    ASSERT_TRUE(refused) << "the status bar shows the refusal";
    refused->save(shots_folder() / "international_refused.png");
    for (const auto& [code, styles] : report) {
        EXPECT_EQ(styles.substr(0, 2), "11") << std::hex << "U+" << code << ": fields, output";
        EXPECT_EQ(styles[3], '1') << std::hex << "U+" << code << ": status texts";
    }
    EXPECT_EQ(program.terminate(20s), 0);
}
