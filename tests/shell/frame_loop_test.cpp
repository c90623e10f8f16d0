/*
 * Runs the application's start, frames and exit without a real window, by passing a TestContext to
 * create_app, update and on_exit. Most of the tests put a settings.json into a temporary folder,
 * start the app on it and then look at the app's fields, at what the context recorded or at the
 * file saved on exit. One call of update stands for one frame, so the limits on work per frame are
 * checked by queueing more than fits and calling update again. Environment variables set here last
 * for the whole process, so a test that depends on one sets or clears it itself.
 */
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "app/desktop_app.hpp"
#include "platform/json.hpp"
#include "shell/frame_loop.hpp"
#include "shell/startup.hpp"
#include "support/test_context.hpp"
#include "support/test_support.hpp"

using namespace orlavin;
using namespace orlavin::app;
using namespace orlavin::shell;
using nlohmann::json;
using test::TestContext;

namespace {

// Creates the parent folders first, so a test can name a file in a folder that does not exist yet.
// Binary mode keeps the bytes as given, and the temporary stream is closed before the function
// returns.
void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The context is declared first and so destroyed last: the app never outlives the context it was
// created with.
struct Started {
    std::shared_ptr<TestContext> ctx = std::make_shared<TestContext>();
    std::unique_ptr<DesktopApp> app;
};

Started start_with(const std::filesystem::path& folder) {
    Started s;
    s.app = create_app(s.ctx, folder);
    return s;
}

// A negative `ahead` gives a deadline that has already passed, which is how a stale request is
// made. The sender is taken by value, so a caller that passes its own variable still holds a
// second sender.
app::DesktopRequest request(std::string action, platform::Sender<app::DesktopReply> reply,
                            std::chrono::milliseconds ahead) {
    return app::DesktopRequest{std::move(reply), std::move(action), app::Clock::now() + ahead,
                               nullptr};
}

} // namespace

TEST(Startup, SettingsFolderFromLocalAppDataElseXdgConfig) {
    setenv("LOCALAPPDATA", "/srv/local", 1);
    EXPECT_EQ(settings_folder_path(), "/srv/local/Orlavin");
    // LOCALAPPDATA is preferred when set, so it must be removed before XDG_CONFIG_HOME can decide
    // the path.
    unsetenv("LOCALAPPDATA");
    setenv("XDG_CONFIG_HOME", "/home/u/.cfg", 1);
    EXPECT_EQ(settings_folder_path(), "/home/u/.cfg/Orlavin");
}

TEST(Startup, StoredSettingsOverDefaults) {
    struct Case {
        const char* name;
        std::string file;
        std::string output_folder; // empty: the Documents default
        bool include_local_info;
        bool include_nslookup;
        bool trace_all_ips;
    };
    // In the blank case the JSON escapes decode to a space, a tab and a no-break space, and all
    // three count as blank. A path with blanks around it is not trimmed. A value of the wrong type
    // leaves that option at its default.
    const std::vector<Case> cases = {
        {"no file", "", "", true, true, false},
        {"invalid JSON", "{\"trace_all_ips\": tru", "", true, true, false},
        {"stored options",
         R"({"include_local_info":false,"include_nslookup":false,"trace_all_ips":true})", "", false,
         false, true},
        {"a non-boolean is ignored", R"({"include_nslookup":"yes"})", "", true, true, false},
        {"blank folder falls back", R"({"output_folder":" \t\u00a0"})", "", true, true, false},
        {"folder kept with its blanks", R"({"output_folder":" /srv/r "})", " /srv/r ", true, true,
         false},
        {"folder of another type", R"({"output_folder":5})", "", true, true, false},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        // The default reports folder is found through HOME and the XDG variables. Pointing the
        // first at the temporary folder and clearing the others makes the expected path the same
        // on every machine.
        setenv("HOME", dir.path().c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DOCUMENTS_DIR");
        const auto folder = dir.path() / "Orlavin";
        // With an empty text nothing is written, so in the first case even the settings folder
        // itself is absent when the app starts.
        if (!c.file.empty()) {
            write(folder / "settings.json", c.file);
        }
        Started s = start_with(folder);
        const std::string expected_folder =
            c.output_folder.empty() ? (dir.path() / "Documents" / "Orlavin" / "reports").string()
                                    : c.output_folder;
        EXPECT_EQ(s.app->output_folder, expected_folder) << c.name;
        EXPECT_EQ(s.app->include_local_info, c.include_local_info) << c.name;
        EXPECT_EQ(s.app->include_nslookup, c.include_nslookup) << c.name;
        EXPECT_EQ(s.app->trace_all_ips, c.trace_all_ips) << c.name;
        // These values are the same in every case, since none of the files stores them.
        EXPECT_TRUE(s.app->public_info && s.app->enable_tracert && !s.app->enable_tracetcp);
        EXPECT_EQ(s.app->tcp_ports_text, "443");
        EXPECT_EQ(s.app->lane_statuses, (std::array<std::string, 3>{"Ready", "Ready", "Ready"}));
        EXPECT_EQ(s.app->main_status,
                  "Ready — TCP traceroute may require running this app as administrator.");
    }
}

// Known keys are taken over without a type check, so the port stays the string "8080". Unknown
// keys are dropped, and a known key the file lacks, such as https_port, is filled from the
// defaults.
TEST(Startup, ServiceSettingsKeepKnownKeysWhateverTheirType) {
    test::TempDir dir;
    write(dir.path() / "settings.json",
          R"({"webserver":{"http_port":"8080","colour":"red"},"startup":{"tray":true},)"
          R"("check_updates":false,"extra":1})");
    Started s = start_with(dir.path());
    const json& web = s.app->service.webserver;
    EXPECT_EQ(web["http_port"], "8080");
    EXPECT_FALSE(web.contains("colour"));
    EXPECT_EQ(web["https_port"], 7467);
    EXPECT_EQ(s.app->service.startup["tray"], true);
    EXPECT_FALSE(s.app->service.check_updates);
}

TEST(Startup, TheNextSaveDropsUnknownKeysAndKeepsStoredTypes) {
    test::TempDir dir;
    write(dir.path() / "settings.json",
          R"({"webserver":{"http_port":"8080","colour":"red"},"startup":{"tray":1,"x":2},)"
          R"("extra":1,"output_folder":"/srv/r"})");
    Started s = start_with(dir.path());
    // No frame runs between the load and this save, so the file shows only what loading kept. The
    // 1 stored for tray must come back as a number, not as true.
    on_exit(*s.app, *s.ctx);
    const json saved = json::parse(test::read_file(dir.path() / "settings.json"));
    EXPECT_FALSE(saved.contains("extra"));
    EXPECT_FALSE(saved["webserver"].contains("colour"));
    EXPECT_FALSE(saved["startup"].contains("x"));
    EXPECT_EQ(saved["webserver"]["http_port"], "8080");
    EXPECT_EQ(saved["startup"]["tray"], 1);
    EXPECT_EQ(saved["output_folder"], "/srv/r");
}

// Deeper than 64 levels is invalid JSON: defaults, as for any invalid file, and the exit save
// still writes whole settings. Deep and wide documents at or below the limit are read.
TEST(Startup, DeepSettingsMeanDefaultsAndTheExitSaveSucceeds) {
    // Nests the given number of arrays in one another: arrays(3) is [[[]]].
    const auto arrays = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    // Has 50,000 small arrays side by side but only two levels of its own, three with the outer
    // object, to show that the limit concerns depth and not size.
    const auto wide = [] {
        std::string list = "[";
        for (int i = 0; i < 50'000; ++i) {
            list += i ? ",[1]" : "[1]";
        }
        return list + "]";
    };
    struct Case {
        const char* name;
        std::string file;
        bool read; // the stored trace_all_ips (true) is taken
    };
    // Left open on purpose; each case adds a key and the closing brace. Under "other" there is one
    // object around the arrays, so arrays(63) reaches 64 levels. Under "webserver" there are two,
    // so arrays(62) does.
    const std::string flag = R"({"trace_all_ips":true,)";
    // The outer object is the first level.
    const std::vector<Case> cases = {
        {"63 levels", flag + R"("other":)" + arrays(62) + "}", true},
        {"64 levels", flag + R"("other":)" + arrays(63) + "}", true},
        {"65 levels", flag + R"("other":)" + arrays(64) + "}", false},
        {"100,000 levels", flag + R"("other":)" + arrays(100'000) + "}", false},
        {"64 levels under a known key", flag + R"("webserver":{"username":)" + arrays(62) + "}}",
         true},
        {"deep under a known key", flag + R"("webserver":{"username":)" + arrays(50'000) + "}}",
         false},
        {"deep under an unknown key", flag + R"("colour":{"x":)" + arrays(50'000) + "}}", false},
        {"wide", flag + R"("other":)" + wide() + "}", true},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        setenv("HOME", dir.path().c_str(), 1);
        write(dir.path() / "settings.json", c.file);
        Started s = start_with(dir.path());
        // The flag is false by default and true in every file, so it tells whether the document
        // was read or rejected as a whole.
        EXPECT_EQ(s.app->trace_all_ips, c.read) << c.name;
        if (!c.read) {
            EXPECT_EQ(s.app->service.webserver, app::default_web_settings()) << c.name;
        }
        on_exit(*s.app, *s.ctx);
        // Parsed with the depth limit on, so a save that carried the deep value along would fail
        // here. The assertion stops the test before an absent result is dereferenced.
        auto saved = platform::parse_json_limited(test::read_file(dir.path() / "settings.json"));
        ASSERT_TRUE(saved.ok()) << c.name << ": " << saved.error();
        EXPECT_EQ((*saved)["trace_all_ips"], c.read) << c.name;
        EXPECT_FALSE(saved->contains("other")) << c.name;
    }
}

// A save killed before its rename leaves a ".tmp" + six characters file; the next start
// removes those, and nothing else.
TEST(Startup, LeftoverTemporaryFilesOfTheSettingsFolderAreRemoved) {
    test::TempDir dir;
    // The first two names have exactly six characters after ".tmp" and must go. "short" has five
    // and "Ab12Cd1" seven, and "notes.tmp" only ends in the same letters, so these three must
    // stay.
    for (const char* name : {".tmpAb12Cd", ".tmpzzzzzz", ".tmpshort", "notes.tmp", ".tmpAb12Cd1"}) {
        write(dir.path() / name, "{}");
    }
    write(dir.path() / "settings.json", R"({"trace_all_ips":true})");
    Started s = start_with(dir.path());
    EXPECT_TRUE(s.app->trace_all_ips);
    auto names = test::names_in(dir.path());
    // A directory is listed in no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{".tmpAb12Cd1", ".tmpshort", "notes.tmp", "settings.json"}));
}

TEST(Startup, ASettingsFolderInPlaceOfTheFileMeansDefaults) {
    test::TempDir dir;
    // A directory under the file's name exists but cannot be read as a file; the start must carry
    // on with defaults rather than fail.
    std::filesystem::create_directories(dir.path() / "settings.json");
    Started s = start_with(dir.path());
    EXPECT_TRUE(s.app->service.check_updates);
    EXPECT_EQ(s.app->service.webserver, app::default_web_settings());
}

// An argument counts only as a whole and in lower case: another case, an added "=1" or a trailing
// letter makes it a different one. Unknown arguments before it do not matter.
TEST(Startup, ArgumentsMatchExactly) {
    struct Case {
        std::vector<std::string> args;
        bool startup;
        bool offline;
    };
    const std::vector<Case> cases = {
        {{}, false, false},
        {{"--startup"}, true, false},
        {{"--x", "--offline"}, false, true},
        {{"--Startup", "--startup=1", "--startupx", "--OFFLINE"}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(has_startup_arg(c.args), c.startup);
        EXPECT_EQ(has_offline_arg(c.args), c.offline);
    }
}

TEST(FrameLoop, AnExitRequestWithoutARunClosesTheWindow) {
    test::TempDir dir;
    Started s = start_with(dir.path());
    // A frame without a request comes first, to show that the close below is caused by the flag
    // alone.
    update(*s.app, s.ctx);
    EXPECT_EQ(s.ctx->closes, 0);
    s.app->exit_requested->store(true);
    update(*s.app, s.ctx);
    EXPECT_EQ(s.ctx->closes, 1);
    EXPECT_TRUE(s.app->service.exiting);
    // The frame that acts on the request also clears it, so one request is not handled again on
    // the next frame.
    EXPECT_FALSE(s.app->exit_requested->load());
}

TEST(FrameLoop, FirstFrameReportsAMissingTrayAndLeavesTheWindowShown) {
    test::TempDir dir;
    // A session bus address of this test's own with nothing listening: no desktop's bus is
    // asked, and there is no tray.
    const std::string no_bus = "unix:path=" + (dir.path() / "no-bus").string();
    setenv("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str(), 1);
    // Nor does GTK, started for the tray, open the display other tests draw on.
    unsetenv("DISPLAY");
    // Together with --startup these settings ask for a hidden start. Without a tray icon there
    // would be nothing to bring the window back with, so it has to stay visible.
    write(dir.path() / "settings.json", R"({"startup":{"tray":true,"start_hidden":true}})");
    Started s = start_with(dir.path());
    // Set after create_app but before the first update, the frame in which the tray is tried.
    s.ctx->args = {"--startup", "--offline"};
    update(*s.app, s.ctx);
    EXPECT_TRUE(s.app->main_status.starts_with("Tray unavailable: ")) << s.app->main_status;
    EXPECT_GT(s.app->main_status.size(), std::string("Tray unavailable: ").size())
        << "the reason is given";
    EXPECT_FALSE(s.app->service.tray_icon);
    EXPECT_TRUE(s.ctx->visible);
    EXPECT_TRUE(s.app->service.first_frame_done);
}

TEST(FrameLoop, DesktopRequestsAreAnsweredEightPerFrameAndStaleOnesDropped) {
    test::TempDir dir;
    Started s = start_with(dir.path());
    update(*s.app, s.ctx);
    auto [stale_tx, stale_rx] = platform::make_channel<app::DesktopReply>(1);
    ASSERT_TRUE(s.app->service.request_sender.try_send(
        request("state", stale_tx, std::chrono::milliseconds(-1))));
    // The test's own sender has to go: the channel counts as closed only when no sender is left,
    // and the request holds the other one.
    stale_tx = {};
    std::vector<platform::Receiver<app::DesktopReply>> replies;
    // With the stale request in front, ten are queued. The next frame takes eight: the stale one
    // and replies 0 to 6. Replies 7 and 8 wait for the frame after.
    for (int i = 0; i < 9; ++i) {
        auto [tx, rx] = platform::make_channel<app::DesktopReply>(1);
        ASSERT_TRUE(s.app->service.request_sender.try_send(
            request("no_such_action", tx, std::chrono::seconds(5))));
        replies.push_back(std::move(rx));
    }
    update(*s.app, s.ctx);
    EXPECT_TRUE(stale_rx.closed()) << "dropped without a reply";
    EXPECT_FALSE(stale_rx.try_recv().has_value());
    for (int i = 0; i < 7; ++i) {
        auto reply = replies[i].try_recv();
        ASSERT_TRUE(reply.has_value()) << i;
        EXPECT_EQ(reply->error(), "Action unavailable while Orlavin is busy.");
    }
    EXPECT_FALSE(replies[7].try_recv().has_value()) << "the stale request counted towards 8";
    // Once the app is exiting, waiting requests still get an answer, but it is the closing message
    // instead of the action's result.
    s.app->service.exiting = true;
    update(*s.app, s.ctx);
    auto closing = replies[7].try_recv();
    ASSERT_TRUE(closing.has_value());
    EXPECT_EQ(closing->error(), "Orlavin is closing.");
    EXPECT_TRUE(replies[8].try_recv().has_value());
}

TEST(FrameLoop, OneBackgroundResultPerFrame) {
    test::TempDir dir;
    Started s = start_with(dir.path());
    update(*s.app, s.ctx);
    auto& service = s.app->service;
    // Set by hand because no real check is running; the first result must clear it.
    service.update_check_busy = true;
    // An empty optional means that no newer version was found, while the second result carries an
    // error. Had one frame handled both, the status would already show the error after the first
    // update.
    service.result_sender.send(app::results::UpdateCheck{std::optional<app::UpdateInfo>{}});
    service.result_sender.send(app::results::UpdateCheck{platform::fail("offline")});
    update(*s.app, s.ctx);
    EXPECT_EQ(service.update_status, "Latest version installed.");
    EXPECT_FALSE(service.update_check_busy);
    update(*s.app, s.ctx);
    EXPECT_EQ(service.update_status, "Update check: offline");
}

TEST(FrameLoop, TrayActionsOnePerFrameAndCloseHidesToTheTray) {
    test::TempDir dir;
    Started s = start_with(dir.path());
    // The first frame, with its own tray handling, is over before the test's icon is put in place.
    update(*s.app, s.ctx);
    // Shared with the service, so the test can go on filling the queue that the frames read.
    auto tray = std::make_shared<test::TestTray>();
    s.app->service.tray_icon = tray;

    // Stands for the user closing the window. With a tray icon present the frame cancels the
    // close, remembers the position and hides the window instead.
    s.ctx->close_pending = true;
    update(*s.app, s.ctx);
    EXPECT_FALSE(s.ctx->close_pending) << "the close was cancelled";
    EXPECT_FALSE(s.ctx->visible);
    EXPECT_TRUE(s.app->service.hidden_to_tray);
    EXPECT_EQ(s.app->service.saved_window_position, (std::array<float, 2>{240, 120}));
    update(*s.app, s.ctx);
    const auto delays = s.ctx->delays();
    EXPECT_NE(std::find(delays.begin(), delays.end(), std::chrono::milliseconds(200)), delays.end())
        << "a hidden window keeps polling its tray";

    // Moves the window away from the remembered place; otherwise the position check below would
    // pass even if nothing had been restored.
    s.ctx->position = std::array<float, 2>{-1, -1};
    // Only Open is handled in the next frame. Exit stays queued, which is why no close is expected
    // until the update after it.
    tray->queue = {TrayAction::Open, TrayAction::Exit};
    update(*s.app, s.ctx);
    EXPECT_TRUE(s.ctx->visible);
    EXPECT_FALSE(s.app->service.hidden_to_tray);
    EXPECT_EQ(s.ctx->position, (std::array<float, 2>{240, 120}));
    EXPECT_EQ(s.ctx->closes, 0);
    update(*s.app, s.ctx);
    EXPECT_EQ(s.ctx->closes, 1) << "Exit on the next frame closes even with a tray icon";
    // Unlike the first close, this one is not turned into hiding, because Exit has marked it as
    // final.
    EXPECT_TRUE(s.ctx->close_pending);
}

TEST(FrameLoop, OnExitSavesTheSettings) {
    test::TempDir dir;
    // The folder does not exist beforehand, so a saved file also shows that it was created along
    // the way.
    Started s = start_with(dir.path() / "Orlavin");
    s.app->trace_all_ips = true;
    on_exit(*s.app, *s.ctx);
    const json saved = json::parse(test::read_file(dir.path() / "Orlavin" / "settings.json"));
    EXPECT_EQ(saved["trace_all_ips"], true);
    EXPECT_FALSE(s.ctx->visible);
}
