// Settings changes and the web-server controls on a DesktopApp made by create_app, with real
// servers on 127.0.0.1 and a real HTTP client. The tray, the autostart entry and the browser
// opener are replaced by recording fakes, so that their failures can be scripted.

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/desktop_app.hpp"
#include "app/settings_form.hpp"
#include "platform/json.hpp"
#include "platform/tcp_listener.hpp"
#include "services/services.hpp"
#include "services/web_control.hpp"
#include "shell/frame_loop.hpp"
#include "shell/startup.hpp"
#include "support/test_context.hpp"
#include "support/test_support.hpp"
#include "web/web.hpp"

namespace {

using orlavin::app::DesktopApp;
using orlavin::app::Json;
using orlavin::platform::Status;
using orlavin::test::TempDir;
using orlavin::test::TestContext;
namespace services = orlavin::services;
namespace platform = orlavin::platform;
namespace web = orlavin::web;

// The ellipsis is spelled as its three UTF-8 bytes, because the tests compare whole status strings
// byte for byte.
constexpr const char* restarting = "Restarting browser server\xE2\x80\xA6";
// Not a real password's hash: nothing here signs in with it, it only has to be kept.
constexpr const char* kept_hash = "00112233445566778899aabbccddeeff:0123456789abcdef";

// A tray icon that counts how many of its kind are alive.
class CountedTray : public orlavin::app::TrayIcon {
public:
    // Counting in the constructor and the destructor makes the number follow the real lifetime of
    // the icon. A test can therefore tell a tray that was dropped from one that some owner still
    // holds.
    explicit CountedTray(std::shared_ptr<int> alive) : alive_(std::move(alive)) { ++*alive_; }
    ~CountedTray() override { --*alive_; }
    // No tray action ever arrives from this fake, so a change of window state in these tests comes
    // from the settings or from the test itself.
    std::optional<orlavin::app::TrayAction> poll() override { return std::nullopt; }

private:
    // Shared with WebDesk::trays_alive. WebDesk destroys that member before `app`, so an icon
    // still held by the app needs its own share of the counter to decrement it on the way out.
    std::shared_ptr<int> alive_;
};

// A port that was free a moment ago.
std::uint16_t free_port() {
    // Asking for port 0 lets the system choose a port. The probe closes when the function returns,
    // so the number is only likely to be free afterwards, not reserved. Tests that need a port to
    // stay busy keep their own listener instead.
    platform::ListenFailure failure;
    platform::TcpListener probe = platform::listen_tcp_any(0, failure);
    return probe.port();
}

// Builds a complete "webserver" object as a client would post it. It carries neither "password"
// nor "password_hash"; a test that is about credentials adds them itself.
Json web_object(std::uint16_t http_port, std::uint16_t https_port, bool enabled,
                bool https = false) {
    return Json{{"enabled", enabled},     {"https", https},           {"force_https", false},
                {"http_port", http_port}, {"https_port", https_port}, {"require_login", false},
                {"username", "admin"},    {"cert_file", ""},          {"key_file", ""}};
}

// All three members are always present, since a missing one is refused. With start_hidden true,
// tray must be true as well, or the update is rejected.
Json startup_object(bool windows_startup = false, bool tray = false, bool start_hidden = false) {
    return Json{
        {"windows_startup", windows_startup}, {"tray", tray}, {"start_hidden", start_hidden}};
}

// One app in its own temporary folder, with the fakes and their recordings beside it. The fakes
// capture `this`, so the object must stay where it was built; the unique_ptr member and the
// declared destructor already rule out copying and moving it.
struct WebDesk {
    // Declared first and so destroyed last: the app keeps its settings and reports folders inside
    // it.
    TempDir dir;
    std::shared_ptr<TestContext> ctx = std::make_shared<TestContext>();
    std::unique_ptr<DesktopApp> app;
    std::shared_ptr<int> trays_alive = std::make_shared<int>(0);
    // While this is set, every request for a tray fails with this text. It is not used up by a
    // call, so a test has to reset it before a tray can be made.
    std::optional<std::string> tray_failure;
    // The values asked for, in call order, including calls that were answered with a failure.
    std::vector<bool> autostart_calls;
    std::deque<Status> autostart_answers; // empty: success
    std::vector<std::string> opened;
    std::optional<std::string> open_failure;

    // `first_frame`: run the program's first frame now, so that a test's own frames only run
    // the steps it is about.
    explicit WebDesk(bool first_frame = true) {
        // The arguments go into the context before create_app and the first frame, as both are
        // handed that context.
        ctx->args = orlavin::test::offline_arguments();
        app = orlavin::shell::create_app(ctx, dir.path() / "settings");
        app->output_folder = (dir.path() / "reports").string();
        // The fakes are installed before the first frame runs below, so no frame of a test meets
        // the real desktop effects unless the test puts them back.
        orlavin::app::DesktopEffects& effects = app->service.effects;
        effects.create_tray = [this](const orlavin::app::ServiceState&)
            -> platform::Result<std::shared_ptr<orlavin::app::TrayIcon>> {
            if (tray_failure) {
                return platform::fail(*tray_failure);
            }
            return std::shared_ptr<orlavin::app::TrayIcon>(
                std::make_shared<CountedTray>(trays_alive));
        };
        effects.set_run_at_startup = [this](bool on) -> Status {
            // Recorded before the answer is chosen, so a refused call still shows up. The rollback
            // test depends on this when the second call fails.
            autostart_calls.push_back(on);
            if (autostart_answers.empty()) {
                return {};
            }
            // Copied out first, because front() is a reference to the element that pop_front()
            // destroys.
            Status answer = autostart_answers.front();
            autostart_answers.pop_front();
            return answer;
        };
        effects.open_url = [this](const std::string& url) -> Status {
            // The address is noted even when opening is scripted to fail.
            opened.push_back(url);
            if (open_failure) {
                return platform::fail(*open_failure);
            }
            return {};
        };
        if (first_frame) {
            orlavin::shell::update(*app, ctx);
        }
    }
    // This body runs before any member is destroyed, so the server handle goes while the app, the
    // context and the folder still exist.
    ~WebDesk() {
        // The listeners end by themselves once their handle is gone.
        app->service.web_server.reset();
    }

    // Passes the current check_updates value back in, so an update made through this helper
    // differs from the kept settings only in the two posted objects.
    Status apply(Json webserver, Json startup) {
        return services::apply_settings_update(*app, std::move(webserver), std::move(startup),
                                               app->service.check_updates);
    }

    // Frames until no restart is pending.
    bool settle() {
        // A pending restart also ends when it fails for good, so true does not mean that a server
        // is running. Tests that need one check web_server afterwards.
        return orlavin::test::frames_until(*app, ctx,
                                           [&] { return !app->service.web_restart_deadline; });
    }

    std::filesystem::path settings_file() const {
        return app->service.settings_folder / "settings.json";
    }
    Json saved() const {
        // The last argument turns parse exceptions off: missing or damaged text gives a discarded
        // value instead of a throw from the parser.
        return Json::parse(orlavin::test::read_file(settings_file()), nullptr, false);
    }
};

// GET /api/state on 127.0.0.1 with an optional cookie; the status, or -1 without an answer.
int get_state(std::uint16_t port, const std::string& cookie = "") {
    // Both limits are in seconds. The call blocks its thread, and a request that needs the frame
    // loop gets no answer while nobody runs frames; after the read limit that comes back as -1.
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2);
    client.set_read_timeout(10);
    httplib::Headers headers;
    if (!cookie.empty()) {
        headers.emplace("Cookie", cookie);
    }
    httplib::Result result = client.Get("/api/state", headers);
    return result ? result->status : -1;
}

// get_state while the test thread runs frames, as the frame loop answers the request.
int state_through_frames(WebDesk& desk, std::uint16_t port, const std::string& cookie = "") {
    // Zero means "no answer yet". It cannot be mistaken for a result, since get_state returns an
    // HTTP status or -1. The value is atomic because the asking thread writes it while this thread
    // polls it between frames.
    std::atomic<int> status{0};
    // The request needs its own thread: made from the test thread, it would wait for frames that
    // the same thread could not run.
    std::thread asker([&] { status = get_state(port, cookie); });
    orlavin::test::frames_until(*desk.app, desk.ctx, [&] { return status != 0; });
    // The thread refers to locals of this function, so it has to finish before they go away, even
    // when the frames stopped without an answer.
    asker.join();
    return status;
}

TEST(ApplySettingsUpdate, PasswordRulesKeepTheHashAndRefuseShortOnes) {
    WebDesk desk;
    // Put straight into the kept settings, which skips hashing and gives the later comparisons a
    // known value.
    desk.app->service.webserver["password_hash"] = kept_hash;
    const std::uint16_t port = free_port();
    const Json startup = startup_object();

    struct Case {
        const char* name;
        Json password; // null: no "password" member
        Json posted_hash;
    };
    // Four ways of posting no usable password. The number 12345678 would be eight characters as
    // text, which is long enough, so that case shows that the type decides and not the length.
    const std::vector<Case> kept{
        {"no password", nullptr, nullptr},
        {"empty password", "", nullptr},
        {"posted hash without password", nullptr, "ffff:ffff"},
        {"password that is no string", 12345678, nullptr},
    };
    for (const Case& c : kept) {
        Json posted = web_object(port, port + 1, false);
        // A JSON null in the table means "leave the member out". The empty string is not null, so
        // the second case really does post an empty password.
        if (!c.password.is_null()) {
            posted["password"] = c.password;
        }
        if (!c.posted_hash.is_null()) {
            posted["password_hash"] = c.posted_hash;
        }
        ASSERT_TRUE(desk.apply(posted, startup).ok()) << c.name;
        // The hash must survive in memory and in the file. In the third case the posted
        // "ffff:ffff" must have been dropped from both, as a client cannot set the hash directly.
        EXPECT_EQ(desk.app->service.webserver["password_hash"], kept_hash) << c.name;
        EXPECT_EQ(desk.saved()["webserver"]["password_hash"], kept_hash) << c.name;
        EXPECT_FALSE(desk.app->service.webserver.contains("password")) << c.name;
    }

    // Seven characters: refused with the length rule, nothing changed, nothing written.
    const Json before = desk.app->service.webserver;
    // The port change above asked for a restart; the refused change must not ask again.
    desk.app->service.web_restart_deadline.reset();
    const std::string file_before = orlavin::test::read_file(desk.settings_file());
    // Everything here differs from the kept settings: both ports, the enabled flag and, in the
    // call below, the autostart choice. If the refusal came after part of the work, one of the
    // following checks would notice. "1234567" is one character below the minimum of 8.
    Json short_password = web_object(port + 2, port + 3, true);
    short_password["password"] = "1234567";
    const Status refused = desk.apply(short_password, startup_object(true));
    ASSERT_FALSE(refused.ok());
    // The literal is split after the dash because a hex escape takes in every hex digit that
    // follows; written in one piece, \x93 would swallow the 256.
    EXPECT_EQ(refused.error(), "Use an admin password of 8\xE2\x80\x93"
                               "256 characters.");
    EXPECT_EQ(desk.app->service.webserver, before);
    EXPECT_EQ(orlavin::test::read_file(desk.settings_file()), file_before);
    EXPECT_TRUE(desk.autostart_calls.empty());
    EXPECT_FALSE(desk.app->service.web_restart_deadline);

    // A good one is hashed; neither the kept object nor any file holds it in the clear.
    Json good = web_object(port, port + 1, false);
    good["password"] = "correct horse";
    ASSERT_TRUE(desk.apply(good, startup).ok());
    const std::string hash = desk.app->service.webserver["password_hash"].get<std::string>();
    EXPECT_NE(hash, kept_hash);
    EXPECT_NE(hash.find(':'), std::string::npos);
    // Searches the whole temporary folder, not just settings.json, so a copy written under another
    // name would be found too.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(desk.dir.path())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(orlavin::test::read_file(entry.path()).find("correct horse"),
                      std::string::npos)
                << entry.path();
        }
    }
}

TEST(ApplySettingsUpdate, RefusedValuesChangeNothing) {
    const std::uint16_t port = free_port();
    struct Case {
        const char* name;
        Json webserver;
        Json startup;
        std::string error;
    };
    // Refused although "enabled" is false: the ports are checked even for a server that is
    // switched off.
    Json equal_ports = web_object(port, port, false, true);
    // The user name "admin" is filled in here; the password is what is missing, and that alone is
    // enough for the refusal.
    Json no_user = web_object(port, port + 1, true);
    no_user["require_login"] = true;
    // Each case has one bad half and one good half, so the error can be traced to a single cause.
    // Null differs from the other non-objects: it gets as far as the member checks and fails at
    // http_port, while an array, a string or a number is refused as a whole.
    const std::vector<Case> cases{
        {"webserver an array", Json::array({1, 2}), startup_object(),
         "Invalid web server settings."},
        {"webserver a string", "on", startup_object(), "Invalid web server settings."},
        {"webserver a number", 7466, startup_object(), "Invalid web server settings."},
        {"webserver null", nullptr, startup_object(), "Invalid http_port."},
        {"bad port", Json{{"http_port", "-1"}}, startup_object(), "Invalid http_port."},
        {"equal ports", equal_ports, startup_object(), "HTTP and HTTPS need different ports."},
        {"login without password", no_user, startup_object(),
         "Set an admin username and password."},
        {"startup missing", web_object(port, port + 1, false), nullptr,
         "Invalid startup settings."},
        {"startup member not a bool", web_object(port, port + 1, false),
         Json{{"windows_startup", false}, {"tray", "yes"}, {"start_hidden", false}},
         "Invalid startup settings."},
        {"startup member missing", web_object(port, port + 1, false),
         Json{{"windows_startup", false}, {"tray", false}}, "Invalid startup settings."},
        {"hidden without tray", web_object(port, port + 1, false),
         startup_object(false, false, true), "Enable the tray before starting minimized."},
    };
    for (const Case& c : cases) {
        // A new desk for each case, because the checks below expect that no settings file exists
        // yet; a single successful save would spoil that for the cases after it.
        WebDesk desk;
        const Json web_before = desk.app->service.webserver;
        const Json startup_before = desk.app->service.startup;
        const Status result = desk.apply(c.webserver, c.startup);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(desk.app->service.webserver, web_before) << c.name;
        EXPECT_EQ(desk.app->service.startup, startup_before) << c.name;
        EXPECT_FALSE(std::filesystem::exists(desk.settings_file())) << c.name;
        EXPECT_TRUE(desk.autostart_calls.empty()) << c.name;
        EXPECT_FALSE(desk.app->service.web_restart_deadline) << c.name;
    }
}

TEST(ApplySettingsUpdate, RestartsOnlyWhenTheServerMustChange) {
    WebDesk desk;
    const std::uint16_t port = free_port();
    const Json startup = startup_object();

    // Enabled while stopped: a restart, which starts it.
    ASSERT_TRUE(desk.apply(web_object(port, port + 1, true), startup).ok());
    // The update itself only asks for the restart. The server starts in the frames that settle()
    // runs, so until then there is a status text but no address.
    EXPECT_TRUE(desk.app->service.web_restart_deadline);
    EXPECT_EQ(desk.app->service.web_status, restarting);
    EXPECT_FALSE(services::local_server_url(*desk.app));
    ASSERT_TRUE(desk.settle());
    ASSERT_TRUE(desk.app->service.web_server);
    EXPECT_EQ(desk.app->service.web_status, "");
    EXPECT_EQ(services::local_server_url(*desk.app), "http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(state_through_frames(desk, port), 200);

    // The same settings again while it runs: no restart, the status text stays.
    desk.app->service.web_status = "kept";
    // Comparing the pointer afterwards shows that the running server was left in place; a check
    // that some server exists would also pass after a restart.
    const auto* running = desk.app->service.web_server.get();
    ASSERT_TRUE(desk.apply(web_object(port, port + 1, true), startup).ok());
    EXPECT_FALSE(desk.app->service.web_restart_deadline);
    EXPECT_EQ(desk.app->service.web_status, "kept");
    EXPECT_EQ(desk.app->service.web_server.get(), running);

    // Switched off: no address from that moment on, and the port is let go.
    ASSERT_TRUE(desk.apply(web_object(port, port + 1, false), startup).ok());
    // Checked before any frame has run: the address must disappear with the setting and not wait
    // for the pending restart to be carried out.
    EXPECT_FALSE(services::local_server_url(*desk.app));
    ASSERT_TRUE(desk.settle());
    EXPECT_FALSE(desk.app->service.web_server);
    EXPECT_EQ(desk.app->service.web_status, "");
    // Polled, because the listener ends on its own some time after its handle is dropped. The -1
    // from get_state stands for a connection that gets no answer.
    EXPECT_TRUE(orlavin::test::wait_until([&] { return get_state(port) == -1; }));
}

TEST(ApplySettingsUpdate, AChangedWebFieldEndsEverySession) {
    WebDesk desk;
    const std::uint16_t port = free_port();
    Json posted = web_object(port, port + 1, true);
    posted["require_login"] = true;
    posted["password"] = "first password";
    ASSERT_TRUE(desk.apply(posted, startup_object()).ok());
    ASSERT_TRUE(desk.settle());
    ASSERT_TRUE(desk.app->service.web_server);

    // Sign in on the running server; the frame loop must answer nothing for a login.
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    // Sent from the test thread with no frames running. A login that needed the frame loop could
    // not be answered here and would end at the read limit of 20 seconds.
    httplib::Result login =
        client.Post("/api/login", {{"Origin", origin}, {"X-Orlavin", "1"}},
                    R"({"username":"admin","password":"first password"})", "application/json");
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200) << login->body;
    const std::string set_cookie = login->get_header_value("Set-Cookie");
    // Keeps only the leading name=value pair: a header such as "a=b; Path=/" becomes "a=b", the
    // form a Cookie header takes. Without a semicolon find() gives npos and the whole text is
    // kept.
    const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
    ASSERT_FALSE(cookie.empty());
    // Shows that the session works before the change, so the 401 further down can be put down to
    // the restart.
    EXPECT_EQ(state_through_frames(desk, port, cookie), 200);

    // Only the user name changes: the server restarts and the old session is gone.
    Json renamed = posted;
    // Leaving the password out keeps the stored hash, so the user name is the only field that
    // changes.
    renamed.erase("password");
    renamed["username"] = "root";
    ASSERT_TRUE(desk.apply(renamed, startup_object()).ok());
    EXPECT_TRUE(desk.app->service.web_restart_deadline);
    ASSERT_TRUE(desk.settle());
    ASSERT_TRUE(desk.app->service.web_server);
    EXPECT_EQ(desk.app->service.web_server->settings().username, "root");
    // Asked without running frames, as a request with no valid session is turned away before the
    // frame loop is involved. Had the session survived, this call would wait for a frame and
    // return -1.
    EXPECT_EQ(get_state(port, cookie), 401);
}

TEST(ApplySettingsUpdate, AutostartIsTouchedOnlyWhenItChanges) {
    WebDesk desk;
    const std::uint16_t port = free_port();
    const Json web = web_object(port, port + 1, false);
    ASSERT_TRUE(desk.apply(web, startup_object(true)).ok());
    ASSERT_TRUE(desk.apply(web, startup_object(true)).ok());
    ASSERT_TRUE(desk.apply(web, startup_object(false)).ok());
    // Three updates but two calls: off to on gives true, on to on gives none, on to off gives
    // false.
    EXPECT_EQ(desk.autostart_calls, (std::vector<bool>{true, false}));

    // A kept "startup" that is not an object always counts as changed.
    desk.app->service.startup = "broken";
    ASSERT_TRUE(desk.apply(web, startup_object(false)).ok());
    // The third call asks for false again although the entry is already off, since "broken" offers
    // nothing to compare the new choice with.
    EXPECT_EQ(desk.autostart_calls, (std::vector<bool>{true, false, false}));

    // Members beyond the three are kept and saved as posted.
    Json extra = startup_object(false);
    extra["note"] = "mine";
    ASSERT_TRUE(desk.apply(web, extra).ok());
    EXPECT_EQ(desk.app->service.startup, extra);
    EXPECT_EQ(desk.saved()["startup"], extra);

    desk.autostart_answers.push_back(platform::fail("Permission denied (os error 13)"));
    const Status refused = desk.apply(web, startup_object(true));
    ASSERT_FALSE(refused.ok());
    // The text from the effect reaches the caller unchanged, and the kept startup object,
    // including "note", stays as it was before the refused update.
    EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
    EXPECT_EQ(desk.app->service.startup, extra);
}

TEST(ApplySettingsUpdate, UnchangedAutostartLeavesTheRealEntryAlone) {
    WebDesk desk;
    // From here on the real autostart code runs in place of the recording fake, so autostart_calls
    // and autostart_answers play no part in this test.
    desk.app->service.effects = orlavin::app::default_desktop_effects();
    desk.app->service.effects.create_tray = nullptr; // never reached: the tray stays off
    const std::filesystem::path config = desk.dir.path() / "config";
    // Has to come before the first update, or the entry would be written into the user's own
    // configuration. The 1 overwrites a value that is already set, and a failure stops the test
    // before anything is applied.
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", config.c_str(), 1), 0);
    const std::filesystem::path entry = config / "autostart" / "Orlavin.desktop";
    const std::uint16_t port = free_port();
    const Json web = web_object(port, port + 1, false);

    ASSERT_TRUE(desk.apply(web, startup_object(true)).ok());
    ASSERT_TRUE(std::filesystem::exists(entry));
    // Changed outside the program: an unchanged choice does not write it back.
    { std::ofstream(entry) << "edited by hand\n"; }
    ASSERT_TRUE(desk.apply(web, startup_object(true)).ok());
    EXPECT_EQ(orlavin::test::read_file(entry), "edited by hand\n");
    ASSERT_TRUE(desk.apply(web, startup_object(false)).ok());
    // Switching off removes the entry even though its content is no longer what the program wrote.
    EXPECT_FALSE(std::filesystem::exists(entry));
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(ApplySettingsUpdate, AFailedSaveSetsTheAutostartBackAndRemovesANewTray) {
    struct Case {
        const char* name;
        bool restore_fails;
    };
    for (const Case& c : {Case{"restored", false}, Case{"restore fails", true}}) {
        WebDesk desk;
        // A file where the settings folder should be: nothing can be saved into it.
        std::filesystem::remove_all(desk.app->service.settings_folder);
        { std::ofstream(desk.app->service.settings_folder) << "not a folder"; }
        // Answers the first call, which switches autostart on. The second call is the rollback: it
        // gets the scripted failure if there is one, and otherwise finds the queue empty and
        // succeeds.
        desk.autostart_answers.push_back(Status{});
        if (c.restore_fails) {
            desk.autostart_answers.push_back(platform::fail("Read-only file system (os error 30)"));
        }
        const std::uint16_t port = free_port();
        const Json web_before = desk.app->service.webserver;
        const Status result =
            desk.apply(web_object(port, port + 1, true), startup_object(true, true));
        ASSERT_FALSE(result.ok()) << c.name;
        const std::string saving = "Could not save settings: ";
        // rfind with position 0 can only match at the start, so this is a prefix test. What
        // follows the prefix is the system's own wording and is left open.
        ASSERT_EQ(result.error().rfind(saving, 0), 0u) << result.error();
        const std::string restore = ". Could not restore startup setting: ";
        // The save error comes first in both cases. A failed rollback is added behind it and does
        // not replace it, so the caller learns of both problems.
        if (c.restore_fails) {
            EXPECT_NE(result.error().find(restore + "Read-only file system (os error 30)"),
                      std::string::npos)
                << result.error();
        } else {
            EXPECT_EQ(result.error().find(restore), std::string::npos) << result.error();
        }
        // On, then back to the earlier value. The rollback is tried once, even when it fails.
        EXPECT_EQ(desk.autostart_calls, (std::vector<bool>{true, false})) << c.name;
        // The count and the member are checked separately: an empty tray_icon would not reveal an
        // icon still held by another owner.
        EXPECT_EQ(*desk.trays_alive, 0) << c.name;
        EXPECT_FALSE(desk.app->service.tray_icon) << c.name;
        EXPECT_EQ(desk.app->service.webserver, web_before) << c.name;
        EXPECT_EQ(desk.app->service.startup, orlavin::app::default_startup_settings()) << c.name;
        EXPECT_FALSE(desk.app->service.web_restart_deadline) << c.name;
    }
}

TEST(ApplySettingsUpdate, TheTrayComesAndGoesWithTheSetting) {
    WebDesk desk;
    const std::uint16_t port = free_port();
    const Json web = web_object(port, port + 1, false);

    desk.tray_failure = "No tray on this desktop.";
    Status refused = desk.apply(web, startup_object(false, true));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "No tray on this desktop.");
    desk.tray_failure.reset();

    // Made at step 5, dropped again when the autostart entry cannot be written.
    desk.autostart_answers.push_back(platform::fail("No autostart folder."));
    refused = desk.apply(web, startup_object(true, true));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(*desk.trays_alive, 0);

    ASSERT_TRUE(desk.apply(web, startup_object(false, true, true)).ok());
    EXPECT_EQ(*desk.trays_alive, 1);
    ASSERT_TRUE(desk.app->service.tray_icon);
    // Already there: no second icon.
    ASSERT_TRUE(desk.apply(web, startup_object(false, true)).ok());
    EXPECT_EQ(*desk.trays_alive, 1);
    EXPECT_FALSE(desk.app->service.restore_requested);

    // Switched off while hidden to the tray: the icon goes and the window comes back.
    desk.app->service.hidden_to_tray = true;
    // The hidden state is set up by hand, in the app and in the context, since no real window is
    // hidden in this test.
    desk.ctx->visible = false;
    ASSERT_TRUE(desk.apply(web, startup_object()).ok());
    EXPECT_EQ(*desk.trays_alive, 0);
    // The update only requests the restore. The next frame carries it out, clearing hidden_to_tray
    // and making the window visible.
    EXPECT_TRUE(desk.app->service.restore_requested);
    orlavin::shell::update(*desk.app, desk.ctx);
    EXPECT_FALSE(desk.app->service.hidden_to_tray);
    EXPECT_TRUE(desk.ctx->visible);
}

TEST(WebControl, HttpsGivesTheHttpsAddress) {
    WebDesk desk;
    // Both ports are probed here because both listeners really run in this test; elsewhere the
    // second number is often just port + 1.
    const std::uint16_t http_port = free_port();
    const std::uint16_t https_port = free_port();
    ASSERT_TRUE(desk.apply(web_object(http_port, https_port, true, true), startup_object()).ok());
    ASSERT_TRUE(desk.settle());
    ASSERT_TRUE(desk.app->service.web_server) << desk.app->service.web_status;
    // With both listeners running, the HTTPS address is the one handed out.
    EXPECT_EQ(services::local_server_url(*desk.app),
              "https://127.0.0.1:" + std::to_string(https_port));
    // The plain listener runs beside it.
    EXPECT_EQ(state_through_frames(desk, http_port), 200);
}

TEST(WebControl, ATakenPortFallsBackOnlyFromTheButton) {
    WebDesk desk;
    platform::ListenFailure failure;
    platform::TcpListener taken = platform::listen_tcp_any(0, failure);
    // A negative descriptor would mean that nothing is listening, and the port would then not be
    // taken at all. The listener stays alive to the end of the test.
    ASSERT_GE(taken.fd(), 0);
    const std::uint16_t port = taken.port();
    // Written directly and not through apply(), so no restart is pending and the two ways of
    // starting can be called one after the other.
    desk.app->service.webserver = web_object(port, free_port(), true);

    services::WebServerStart saved = services::start_saved_web_server(*desk.app, desk.ctx);
    ASSERT_FALSE(saved.status.ok());
    // Marks the one kind of failure for which another port can help. Starting the saved settings
    // only reports it and leaves the choice to the caller.
    EXPECT_TRUE(saved.address_in_use);
    EXPECT_EQ(
        saved.status.error().rfind("Could not listen on port " + std::to_string(port) + ": ", 0),
        0u)
        << saved.status.error();
    EXPECT_FALSE(desk.app->service.web_server);

    services::restart_web_server(*desk.app, desk.ctx);
    ASSERT_TRUE(desk.app->service.web_server) << desk.app->main_status;
    // The fallback port is also stored, in memory and on disk, so the saved settings match the
    // server that is running.
    const std::uint16_t chosen = desk.app->service.web_server->settings().http_port;
    EXPECT_NE(chosen, port);
    EXPECT_EQ(desk.app->service.webserver["http_port"], chosen);
    EXPECT_EQ(desk.saved()["webserver"]["http_port"], chosen);
    EXPECT_EQ(desk.saved()["webserver"]["enabled"], true);
    const std::string address = desk.ctx->clipboard;
    EXPECT_EQ(address.substr(0, 7), "http://");
    // Only the scheme and the port are checked, as the host depends on the machine. For a port
    // such as 40123 the last 5 + 1 characters are compared with ":40123".
    EXPECT_EQ(address.substr(address.size() - std::to_string(chosen).size() - 1),
              ":" + std::to_string(chosen));
    EXPECT_EQ(desk.app->main_status, "Web server address copied \xC2\xB7 " + address);
    EXPECT_EQ(desk.app->service.web_status, "");
    EXPECT_EQ(state_through_frames(desk, chosen), 200);
    EXPECT_TRUE(desk.settle()); // nothing pending

    // Running: the button opens it instead.
    services::restart_web_server(*desk.app, desk.ctx);
    // The browser gets the loopback address of the running server, with the fallback port and not
    // the one first configured.
    EXPECT_EQ(desk.opened,
              (std::vector<std::string>{"http://127.0.0.1:" + std::to_string(chosen)}));
    desk.open_failure = "Could not open the web server in your browser.";
    services::restart_web_server(*desk.app, desk.ctx);
    EXPECT_EQ(desk.app->main_status, "Could not open the web server in your browser.");
}

TEST(WebControl, TheButtonAsksForMissingCredentialsAndWaitsForARestart) {
    WebDesk desk;
    Json login = web_object(free_port(), free_port(), false);
    login["require_login"] = true;
    desk.app->service.webserver = login;
    services::restart_web_server(*desk.app, desk.ctx);
    EXPECT_FALSE(desk.app->service.web_server);
    const orlavin::app::SettingsForm& form = desk.app->settings_form;
    EXPECT_TRUE(form.open);
    EXPECT_EQ(form.tab, orlavin::app::SettingsTab::Webserver);
    EXPECT_TRUE(form.web_enabled);
    EXPECT_TRUE(form.require_login);
    EXPECT_EQ(form.status, "Set an admin username and password to enable the web server.");
    const std::string missing = "Set an admin username and password to start the LAN web server.";
    EXPECT_EQ(desk.app->service.web_status, missing);
    EXPECT_EQ(desk.app->main_status, "Could not start web server \xC2\xB7 " + missing);
    EXPECT_EQ(desk.app->service.webserver, login);

    // Settings that are wrong in some other way are reported with their own error in the main
    // status.
    desk.app->service.webserver = Json{{"http_port", "x"}};
    services::restart_web_server(*desk.app, desk.ctx);
    EXPECT_EQ(desk.app->main_status, "Could not start web server \xC2\xB7 Invalid http_port.");

    // The kept settings are still the invalid ones from above. Getting the "restarting" text and
    // not "Invalid http_port." shows that a pending restart is looked at first.
    desk.app->service.web_restart_deadline = orlavin::app::Clock::now() + std::chrono::hours(1);
    services::restart_web_server(*desk.app, desk.ctx);
    EXPECT_EQ(desk.app->main_status, "Web server is restarting\xE2\x80\xA6");
    desk.app->service.web_restart_deadline.reset();
}

TEST(PendingRestart, RetriesAPortInUseUntilItsDeadline) {
    WebDesk desk;
    platform::ListenFailure failure;
    // Optional, so that the test can let the port go with reset() and take another one later with
    // emplace().
    auto taken = std::make_optional(platform::listen_tcp_any(0, failure));
    const std::uint16_t port = taken->port();
    ASSERT_TRUE(desk.apply(web_object(port, free_port(), true), startup_object()).ok());

    // Every one of these frames meets the busy port. The deadline and the status text must survive
    // the failures, as a port in use counts as temporary until the deadline.
    for (int frame = 0; frame < 3; ++frame) {
        orlavin::shell::update(*desk.app, desk.ctx);
    }
    EXPECT_TRUE(desk.app->service.web_restart_deadline);
    EXPECT_EQ(desk.app->service.web_status, restarting);
    // While a restart is pending the app asks for another frame after 100 ms, so the retry does
    // not depend on user input.
    const std::vector<std::chrono::milliseconds> delays = desk.ctx->delays();
    EXPECT_NE(std::find(delays.begin(), delays.end(), std::chrono::milliseconds(100)),
              delays.end());

    // The port comes free before the deadline: the next frame starts the server.
    taken.reset();
    ASSERT_TRUE(desk.settle());
    ASSERT_TRUE(desk.app->service.web_server) << desk.app->service.web_status;
    EXPECT_EQ(desk.app->service.web_status, "");

    // Taken past the deadline: the error is final.
    desk.app->service.web_server.reset();
    taken.emplace(platform::listen_tcp_any(0, failure));
    desk.app->service.webserver["http_port"] = taken->port();
    // Already reached when the frame below compares it with the clock, so the attempt in that
    // frame is the last one and its error is shown.
    desk.app->service.web_restart_deadline = orlavin::app::Clock::now();
    orlavin::shell::update(*desk.app, desk.ctx);
    EXPECT_FALSE(desk.app->service.web_restart_deadline);
    EXPECT_EQ(desk.app->service.web_status.rfind("Web server could not start: Could not listen on "
                                                 "port " +
                                                     std::to_string(taken->port()),
                                                 0),
              0u)
        << desk.app->service.web_status;
}

TEST(PendingRestart, InvalidSavedSettingsAreShownAtOnce) {
    WebDesk desk;
    desk.app->service.webserver = Json{{"enabled", true}, {"http_port", 0}};
    // The deadline is an hour away, yet one frame must end the restart: waiting can free a port
    // but cannot repair port 0.
    desk.app->service.web_restart_deadline = orlavin::app::Clock::now() + std::chrono::hours(1);
    orlavin::shell::update(*desk.app, desk.ctx);
    EXPECT_FALSE(desk.app->service.web_restart_deadline);
    EXPECT_EQ(desk.app->service.web_status, "Web server could not start: Invalid http_port.");
}

TEST(FirstFrame, StartsTheSavedServerOrSaysWhyNot) {
    {
        // The first frame is held back so that the saved settings are in place before it runs, as
        // they would be at a normal program start.
        WebDesk desk(false);
        const std::uint16_t port = free_port();
        desk.app->service.webserver = web_object(port, free_port(), true);
        orlavin::shell::update(*desk.app, desk.ctx);
        ASSERT_TRUE(desk.app->service.web_server) << desk.app->service.web_status;
        EXPECT_EQ(state_through_frames(desk, port), 200);
        // While a server runs the loop comes back every 200 ms, so a request never waits long.
        const std::vector<std::chrono::milliseconds> delays = desk.ctx->delays();
        EXPECT_NE(std::find(delays.begin(), delays.end(), std::chrono::milliseconds(200)),
                  delays.end());
    }
    {
        WebDesk desk(false);
        platform::ListenFailure failure;
        platform::TcpListener taken = platform::listen_tcp_any(0, failure);
        desk.app->service.webserver = web_object(taken.port(), free_port(), true);
        // A port that is busy at the first frame leaves the reason in web_status. No other port is
        // tried, unlike with the button.
        orlavin::shell::update(*desk.app, desk.ctx);
        EXPECT_FALSE(desk.app->service.web_server);
        EXPECT_EQ(desk.app->service.web_status.rfind(
                      "Web server could not start: Could not listen on port " +
                          std::to_string(taken.port()) + ": ",
                      0),
                  0u)
            << desk.app->service.web_status;
    }
}

} // namespace

namespace {

TEST(SettingsAction, AppliesThePostedMembersAndReloadsTheForm) {
    WebDesk desk;
    const std::uint16_t port = free_port();
    // The body has just the two members the update takes from a client; there is none for the
    // update check.
    const Json body{{"webserver", web_object(port, port + 1, true)}, {"startup", startup_object()}};
    orlavin::app::DesktopReply saved =
        services::handle_desktop_request(*desk.app, "settings", body, desk.ctx);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*saved, (Json{{"message", "Settings saved."}}));
    // The form now shows the saved choice. The server itself is still only pending, since this
    // test runs no frames.
    EXPECT_TRUE(desk.app->settings_form.web_enabled);
    EXPECT_TRUE(desk.app->service.web_restart_deadline);

    struct Case {
        const char* name;
        Json body;
        std::string error;
    };
    // A missing member fails with the same error as a null one: without a body, or with an array
    // as body, the web settings fail at http_port, just as a null "webserver" does in a direct
    // update.
    const std::vector<Case> refused{
        {"no body", nullptr, "Invalid http_port."},
        {"body not an object", Json::array(), "Invalid http_port."},
        {"no startup", Json{{"webserver", web_object(port, port + 1, true)}},
         "Invalid startup settings."},
        {"webserver a string", Json{{"webserver", "x"}, {"startup", startup_object()}},
         "Invalid web server settings."},
    };
    for (const Case& c : refused) {
        orlavin::app::DesktopReply reply =
            services::handle_desktop_request(*desk.app, "settings", c.body, desk.ctx);
        ASSERT_FALSE(reply.ok()) << c.name;
        EXPECT_EQ(reply.error(), c.error) << c.name;
    }
}

} // namespace
