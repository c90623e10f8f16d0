#include <fstream>

#include <gtest/gtest.h>

#include "app/report_files.hpp"
#include "platform/config.hpp"
#include "services/desk.hpp"

using namespace orlavin;
using app::Json;
using run::Operation;
using test::Desk;

namespace {

const std::string busy = "Action unavailable while Orlavin is busy.";

// The form fields a run request may change.
struct Form {
    std::string destinations;
    std::string ports;
    bool public_info, include_local_info, include_nslookup, trace_all_ips, enable_tracert,
        enable_tracetcp;
    bool operator==(const Form&) const = default;
};

Form form_of(const app::DesktopApp& app) {
    return {app.destinations_text, app.tcp_ports_text, app.public_info,    app.include_local_info,
            app.include_nslookup,  app.trace_all_ips,  app.enable_tracert, app.enable_tracetcp};
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) {
            out.push_back(alphabet[(v >> shift) & 63]);
        }
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out += rest == 2 ? std::string(1, alphabet[(v >> 6) & 63]) + "=" : "==";
    }
    return out;
}

} // namespace

TEST(RunOptions, EachOptionIsReadOrRefusedInItsOrder) {
    struct Case {
        const char* name;
        Json options;
        std::string error; // empty: the run starts
        Operation operation = Operation::Trace;
        std::string ports = "443";
        std::string destinations = "";
        bool trace_all_ips = false;
    };
    const std::string exact(100'000 - 9, ' ');
    const std::vector<Case> cases = {
        {"an operation that is no string runs a trace", {{"operation", 5}}, ""},
        {"the operation word is matched exactly", {{"operation", "Trace"}}, "Invalid operation."},
        {"ping", {{"operation", "ping"}}, "", Operation::Ping},
        {"nat", {{"operation", "nat"}}, "", Operation::Nat},
        {"a port number is written in decimal", {{"port", 8080}}, "", Operation::Trace, "8080"},
        {"a port text is taken as it is", {{"port", " 22, 80 "}}, "", Operation::Trace, " 22, 80 "},
        {"a negative port keeps the form's", {{"port", -1}}, "", Operation::Trace, "443"},
        {"a fractional port keeps the form's", {{"port", 1.5}}, "", Operation::Trace, "443"},
        {"a null port keeps the form's", {{"port", nullptr}}, "", Operation::Trace, "443"},
        {"a bool option of another type names itself",
         {{"trace_all_ips", "yes"}},
         "Invalid trace_all_ips."},
        {"bool options are set", {{"trace_all_ips", true}}, "", Operation::Trace, "443", "", true},
        {"the first bad option wins",
         {{"operation", "x"}, {"public_info", 1}},
         "Invalid operation."},
        {"a too large list is refused before the options",
         {{"destinations", std::string(100'001, 'a')}, {"public_info", 1}},
         "Destination list is too large."},
        {"100,000 bytes are accepted",
         {{"destinations", "127.0.0.1" + exact}},
         "",
         Operation::Trace,
         "443",
         "127.0.0.1" + exact},
        {"a body that is no object is an empty one", Json::array({1, 2}), ""},
        {"TCP traces need the capture driver",
         {{"enable_tracetcp", true}, {"destinations", "127.0.0.1"}},
         "Install Npcap before running TCP traces."},
        {"a refused start is the run's own error",
         {{"destinations", "bad host!"}, {"trace_all_ips", true}, {"port", "9"}},
         "Invalid target: bad host!"},
    };
    for (const Case& c : cases) {
        Desk desk;
        desk.app->destinations_text = "kept.example";
        desk.app->service.npcap_installed = false;
        const Form before = form_of(*desk.app);
        app::DesktopReply reply = desk.act("start", c.options);
        if (!c.error.empty()) {
            ASSERT_FALSE(reply.ok()) << c.name;
            EXPECT_EQ(reply.error(), c.error) << c.name;
            EXPECT_EQ(form_of(*desk.app), before) << c.name << ": the form is left as it was";
            EXPECT_FALSE(desk.app->run_active()) << c.name;
            continue;
        }
        ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
        EXPECT_EQ(*reply, Json::object()) << c.name;
        EXPECT_TRUE(desk.app->run_active()) << c.name;
        EXPECT_EQ(desk.app->last_operation, c.operation) << c.name;
        EXPECT_EQ(desk.app->tcp_ports_text, c.ports) << c.name;
        EXPECT_EQ(desk.app->destinations_text, c.destinations) << c.name;
        EXPECT_EQ(desk.app->trace_all_ips, c.trace_all_ips) << c.name;
        EXPECT_TRUE(desk.app->public_info) << c.name << ": a missing option keeps the form's";
    }
}

TEST(RunOptions, TheRunGetsTheFormAsTheRequestSetIt) {
    Desk desk;
    ASSERT_TRUE(desk.act("start", {{"destinations", "127.0.0.1, ::1"},
                                   {"enable_tracetcp", true},
                                   {"port", 8443},
                                   {"include_nslookup", false}})
                    .ok());
    ASSERT_TRUE(test::wait_until([&] { return desk.config().has_value(); }));
    const run::RunConfig config = *desk.config();
    ASSERT_EQ(config.targets.size(), 2u);
    EXPECT_EQ(config.targets[0].port, 8443);
    EXPECT_TRUE(config.enable_tracetcp);
    EXPECT_FALSE(config.include_nslookup);
    EXPECT_EQ(desk.app->run_label, "127.0.0.1");
}

TEST(DesktopActions, ActionsThatChangeTheFormWaitForTheRunAndUnknownNamesNeverRun) {
    Desk desk;
    ASSERT_TRUE(desk.act("start", {{"destinations", "127.0.0.1"}}).ok());
    ASSERT_TRUE(desk.app->run_active());
    const Form before = form_of(*desk.app);
    const std::string folder = desk.app->output_folder;
    for (const char* action : {"start", "remote_start", "import", "folder", "install_npcap"}) {
        app::DesktopReply reply =
            desk.act(action, {{"path", "/srv"}, {"content", base64("x")}, {"options", {}}});
        ASSERT_FALSE(reply.ok()) << action;
        EXPECT_EQ(reply.error(), busy) << action;
    }
    EXPECT_EQ(form_of(*desk.app), before);
    EXPECT_EQ(desk.app->output_folder, folder);
    for (const char* action : {"state", "browser_state", "report", "remote_finish"}) {
        EXPECT_TRUE(desk.act(action).ok()) << action << " answers during a run";
    }
    desk.release();
    ASSERT_TRUE(desk.finish());
    // Names outside the table, including the ones the web server answers itself, are refused
    // whatever the state.
    const std::vector<std::string> unknown = {
        "login", "logout", "Start", "start ", "", "Settings", std::string("state\0", 6)};
    for (const std::string& action : unknown) {
        app::DesktopReply reply = desk.act(action);
        ASSERT_FALSE(reply.ok()) << action;
        EXPECT_EQ(reply.error(), busy) << action;
    }
}

TEST(DesktopActions, NoActionThrowsOnParamsOfAnyShape) {
    const std::vector<Json> shapes = {
        nullptr,
        true,
        -1,
        1.5,
        "job",
        Json::array({1}),
        Json::object(),
        Json{{"options", Json::array()}, {"id", Json::object()}, {"content", nullptr}},
        Json{{"path", Json::array()}, {"enabled", nullptr}, {"operation", Json::object()}},
        Json{{"options", {{"port", Json::object()}, {"destinations", 5}}}},
    };
    for (const char* action :
         {"stop", "state", "browser_state", "report", "start", "remote_start", "remote_stop",
          "remote_finish", "import", "folder", "remote_key", "update_settings"}) {
        for (const Json& params : shapes) {
            Desk desk;
            desk.app->output_folder = (desk.dir.path() / "reports").string();
            EXPECT_NO_THROW((void)desk.act(action, params)) << action << " " << params;
        }
    }
}

TEST(DesktopActions, StopSetsTheFlagOnlyWhenARunExists) {
    Desk desk;
    desk.app->main_status = "Saved: x";
    app::DesktopReply idle = desk.act("stop", "ignored");
    ASSERT_TRUE(idle.ok());
    EXPECT_EQ(*idle, Json::object());
    EXPECT_EQ(desk.app->main_status, "Saved: x") << "no status change without a run";
    EXPECT_FALSE(desk.app->stop_flag->load());

    ASSERT_TRUE(desk.act("start", {{"destinations", "127.0.0.1"}}).ok());
    ASSERT_TRUE(desk.act("stop").ok());
    EXPECT_TRUE(desk.app->stop_flag->load());
    EXPECT_EQ(desk.app->main_status, "Stopping…");
    ASSERT_TRUE(desk.finish()) << "the held engine sees the stop flag";
    EXPECT_EQ(desk.app->lane_statuses[0], "Stopped");
}

TEST(DesktopActions, RemoteStopStopsOnlyTheRunItNames) {
    struct Case {
        const char* name;
        std::optional<std::string> pending;
        Json params;
        bool stops;
    };
    const std::vector<Case> cases = {
        {"null without a job stops a browser-started run", std::nullopt, nullptr, true},
        {"an object without a job stops too", std::nullopt, Json::object(), true},
        {"a string without a job stops nothing", std::nullopt, "job-1", false},
        {"the pending id stops its job", "job-1", "job-1", true},
        {"another id stops nothing", "job-1", "job-2", false},
        {"null does not stop a job", "job-1", nullptr, false},
        {"neither does a number", "job-1", 1, false},
    };
    for (const Case& c : cases) {
        Desk desk;
        ASSERT_TRUE(desk.act("start", {{"destinations", "127.0.0.1"}}).ok()) << c.name;
        desk.app->service.pending_remote_job = c.pending;
        app::DesktopReply reply = desk.act("remote_stop", c.params);
        ASSERT_TRUE(reply.ok()) << c.name;
        EXPECT_EQ(*reply, Json::object()) << c.name;
        EXPECT_EQ(desk.app->stop_flag->load(), c.stops) << c.name;
    }
    Desk idle;
    EXPECT_EQ(*idle.act("remote_stop", nullptr), Json::object()) << "no run: nothing to stop";
}

TEST(DesktopActions, ARemoteJobHandsItsStateAndReportOverAfterTheRunEnds) {
    Desk desk;
    app::DesktopReply started =
        desk.act("remote_start",
                 {{"id", "job-7"}, {"options", {{"destinations", "127.0.0.1"}, {"port", 22}}}});
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(desk.app->service.pending_remote_job, "job-7");
    EXPECT_EQ(desk.app->tcp_ports_text, "22");
    EXPECT_EQ(*desk.act("remote_finish", "job-7"), nullptr) << "the run goes on";

    desk.release();
    ASSERT_TRUE(desk.finish());
    EXPECT_FALSE(desk.app->service.pending_remote_job.has_value()) << "taken at the end";
    for (int ask = 0; ask < 2; ++ask) {
        app::DesktopReply finished = desk.act("remote_finish", "job-7");
        ASSERT_TRUE(finished.ok());
        ASSERT_TRUE(finished->is_object()) << ask;
        EXPECT_EQ((*finished)["state"]["running"], false);
        EXPECT_EQ((*finished)["state"]["lane_status"]["info"], "Finished");
        EXPECT_TRUE((*finished)["state"]["outputs"]["info"].get<std::string>().starts_with(
            "Local Network\n"));
        const std::string report = (*finished)["report"].get<std::string>();
        EXPECT_TRUE(report.starts_with("Local Network\n")) << report;
    }
    EXPECT_EQ(*desk.act("remote_finish", "job-8"), nullptr);
    EXPECT_EQ(*desk.act("remote_finish", nullptr), nullptr);

    // A refused start keeps the finished job; the next accepted one clears it.
    EXPECT_FALSE(
        desk.act("remote_start", {{"id", "job-9"}, {"options", {{"operation", "x"}}}}).ok());
    EXPECT_TRUE(desk.act("remote_finish", "job-7")->is_object());
    ASSERT_TRUE(
        desk.act("remote_start", {{"id", "job-9"}, {"options", {{"destinations", "127.0.0.1"}}}})
            .ok());
    EXPECT_EQ(*desk.act("remote_finish", "job-7"), nullptr);
    EXPECT_EQ(desk.app->service.pending_remote_job, "job-9");
}

TEST(DesktopActions, AFinishedJobWhoseReportCannotBeReadKeepsItsStateAndANullReport) {
    Desk desk;
    ASSERT_TRUE(
        desk.act("remote_start", {{"id", "job-1"}, {"options", {{"destinations", "127.0.0.1"}}}})
            .ok());
    desk.app->report_write_error = "No space left on device (os error 28)";
    desk.release();
    ASSERT_TRUE(desk.finish());
    app::DesktopReply finished = desk.act("remote_finish", "job-1");
    ASSERT_TRUE(finished.ok());
    EXPECT_EQ((*finished)["report"], nullptr);
    EXPECT_EQ((*finished)["state"]["running"], false);
}

TEST(DesktopActions, ARemoteStartWithoutAStringIdRunsWithoutAJob) {
    Desk desk;
    ASSERT_TRUE(
        desk.act("remote_start", {{"id", 7}, {"options", {{"destinations", "127.0.0.1"}}}}).ok());
    EXPECT_TRUE(desk.app->run_active());
    EXPECT_FALSE(desk.app->service.pending_remote_job.has_value());
    desk.release();
    ASSERT_TRUE(desk.finish());
    EXPECT_FALSE(desk.app->service.finished_remote_job.has_value());
}

TEST(DesktopActions, ImportTakesBase64AndAnswersWithTheNewState) {
    const std::string report = test::read_file(test::fixture("reports/trace_all_ips.txt"));
    ASSERT_FALSE(report.empty());
    struct Case {
        const char* name;
        Json params;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no content", Json::object(), "No report supplied."},
        {"content of another type", {{"content", 5}}, "No report supplied."},
        {"a body that is no object", "abc", "No report supplied."},
        {"bad Base64",
         {{"content", "Zm9v!mFy"}},
         "Invalid Base64: unexpected character at offset 4."},
        {"missing padding",
         {{"content", "Zg"}},
         "Invalid Base64: the length is not a multiple of 4."},
        {"no report inside", {{"content", base64("hello")}}, ""},
    };
    for (const Case& c : cases) {
        Desk desk;
        desk.app->destinations_text = "kept.example";
        app::DesktopReply reply = desk.act("import", c.params);
        ASSERT_FALSE(reply.ok()) << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(reply.error(), c.error) << c.name;
        }
        EXPECT_EQ(desk.app->destinations_text, "kept.example") << c.name;
    }
    Desk desk;
    app::DesktopReply imported = desk.act("import", {{"content", base64(report)}});
    ASSERT_TRUE(imported.ok()) << imported.error();
    EXPECT_NE(desk.app->destinations_text, "");
    EXPECT_EQ((*imported)["destinations"], desk.app->destinations_text);
    EXPECT_EQ((*imported)["trace_all_ips"], desk.app->trace_all_ips);
    EXPECT_TRUE(desk.app->trace_all_ips);
}

TEST(DesktopActions, FolderTakesOnlyAnAbsolutePathAndSavesIt) {
    Desk desk;
    const std::string before = desk.app->output_folder;
    for (const Json& params : {Json::object(), Json{{"path", "reports"}}, Json{{"path", ""}},
                               Json{{"path", 5}}, Json("/srv/x")}) {
        app::DesktopReply reply = desk.act("folder", params);
        ASSERT_FALSE(reply.ok()) << params;
        EXPECT_EQ(reply.error(), "Enter an absolute folder path.") << params;
        EXPECT_EQ(desk.app->output_folder, before);
    }
    const std::string target = (desk.dir.path() / "chosen").string();
    ASSERT_TRUE(desk.act("folder", {{"path", target}}).ok());
    EXPECT_EQ(desk.app->output_folder, target);
    const Json saved = Json::parse(test::read_file(desk.dir.path() / "settings" / "settings.json"));
    EXPECT_EQ(saved["output_folder"], target);
}

TEST(DesktopActions, FolderSavesAReportThatCouldNotBeSavedBefore) {
    Desk desk;
    // The run's report cannot be written under a regular file.
    std::ofstream(desk.dir.path() / "file") << "x";
    desk.app->output_folder = (desk.dir.path() / "file" / "reports").string();
    ASSERT_TRUE(desk.act("start", {{"destinations", "127.0.0.1"}, {"operation", "ping"}}).ok());
    desk.release();
    ASSERT_TRUE(desk.finish());
    ASSERT_TRUE(desk.app->report_save_failed) << desk.app->main_status;

    const auto folder = desk.dir.path() / "writable";
    ASSERT_TRUE(desk.act("folder", {{"path", folder.string()}}).ok());
    EXPECT_FALSE(desk.app->report_save_failed);
    EXPECT_TRUE(desk.app->main_status.starts_with("Saved: " + folder.string()))
        << desk.app->main_status;
}

TEST(DesktopActions, ReportHoldsAtMostSixteenMebibytes) {
    Desk desk;
    app::DesktopReply none = desk.act("report");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "Run a test first.");

    // A ping run's report is lane 0, "\n", lane 1, "\n", lane 2.
    desk.app->last_operation = Operation::Ping;
    desk.app->run_label = "127.0.0.1";
    auto storage = app::open_report_storage();
    ASSERT_TRUE(storage.ok()) << storage.error();
    desk.app->report_storage = std::move(storage).value();
    app::append_output_line(*desk.app, 0, std::string(app::report_memory_limit - 3, 'a'));
    app::append_output_line(*desk.app, 1, "\xff");
    app::DesktopReply exact = desk.act("report");
    ASSERT_TRUE(exact.ok()) << exact.error();
    EXPECT_EQ((*exact)["filename"], "unknown-source 127.0.0.1.txt");
    const std::string& text = (*exact)["report"].get_ref<const std::string&>();
    EXPECT_EQ(text.size(), app::report_memory_limit - 1 + 3) << "the bad byte became U+FFFD";
    EXPECT_TRUE(text.ends_with("a\n\xEF\xBF\xBD\n"));

    app::append_output_line(*desk.app, 2, "b");
    app::DesktopReply over = desk.act("report");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "Report exceeds 16 MiB.");
}

TEST(DesktopActions, RemoteKeyGivesOnlyAStoredShareKey) {
    struct Case {
        Json credentials;
        std::optional<std::string> key;
    };
    const std::vector<Case> cases = {
        {nullptr, std::nullopt},
        {{{"token", "t"}}, std::nullopt},
        {{{"share_key", 5}}, std::nullopt},
        {Json::array({"share_key"}), std::nullopt},
        {{{"share_key", "K-123"}, {"token", "t"}}, "K-123"},
    };
    for (const Case& c : cases) {
        Desk desk;
        desk.app->service.device_credentials = c.credentials;
        app::DesktopReply reply = desk.act("remote_key");
        if (c.key) {
            ASSERT_TRUE(reply.ok()) << c.credentials;
            EXPECT_EQ(*reply, (Json{{"key", *c.key}}));
        } else {
            ASSERT_FALSE(reply.ok()) << c.credentials;
            EXPECT_EQ(reply.error(), "Generate a device key in desktop Settings.");
        }
    }
}

TEST(DesktopActions, UpdateSettingsTakesOnlyABool) {
    Desk desk;
    for (const Json& params : {Json(nullptr), Json(true), Json::object(),
                               Json{{"enabled", "false"}}, Json{{"enabled", 0}}}) {
        app::DesktopReply reply = desk.act("update_settings", params);
        ASSERT_FALSE(reply.ok()) << params;
        EXPECT_EQ(reply.error(), "Invalid update setting.");
        EXPECT_TRUE(desk.app->service.check_updates);
    }
    ASSERT_TRUE(desk.act("update_settings", {{"enabled", false}}).ok());
    EXPECT_FALSE(desk.app->service.check_updates);
    const Json saved = Json::parse(test::read_file(desk.dir.path() / "settings" / "settings.json"));
    EXPECT_EQ(saved["check_updates"], false);
}

TEST(DesktopActions, InstallNpcapFetchesTheToolOnlyWhenItIsMissing) {
    Desk desk;
    // Package tools that fail at once: nothing leaves this machine.
    desk.app->service.package_tools.apt_get = "/bin/false";
    desk.app->service.package_tools.apt_cache = "/bin/false";
    desk.app->service.npcap_installed = true;
    ASSERT_TRUE(desk.act("install_npcap").ok());
    EXPECT_FALSE(desk.app->service.installer_download_busy) << "nothing to install";

    desk.app->service.npcap_installed = false;
    app::DesktopReply reply = desk.act("install_npcap");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, Json::object());
    EXPECT_TRUE(desk.app->service.installer_download_busy);
    EXPECT_EQ(desk.app->service.update_status, "Downloading verified Npcap installer…");
    ASSERT_TRUE(test::frames_until(*desk.app, desk.ctx,
                                   [&] { return !desk.app->service.installer_download_busy; }));
    EXPECT_NE(desk.app->service.update_status, "Downloading verified Npcap installer…");
    EXPECT_EQ(desk.app->main_status, desk.app->service.update_status) << "the failure is shown";
}

TEST(DesktopActions, CheckUpdatesStartsOneCheckAtATime) {
    Desk desk;
    desk.app->service.update_check_busy = true;
    desk.app->service.update_status = "Checking for updates…";
    ASSERT_TRUE(desk.act("check_updates").ok());
    EXPECT_TRUE(desk.app->service.update_check_busy);

    if (!platform::config().account_origin.starts_with("http://127.0.0.1:")) {
        GTEST_SKIP() << "the account service is not a local port here (run through CTest)";
    }
    desk.app->service.update_check_busy = false;
    ASSERT_TRUE(desk.act("check_updates").ok());
    EXPECT_TRUE(desk.app->service.update_check_busy);
    ASSERT_TRUE(test::frames_until(*desk.app, desk.ctx,
                                   [&] { return !desk.app->service.update_check_busy; }));
    EXPECT_TRUE(desk.app->service.update_status.starts_with("Update check: "))
        << desk.app->service.update_status;
}

TEST(DesktopActions, OpenFolderReportsAFolderThatCannotBeMade) {
    Desk desk;
    std::ofstream(desk.dir.path() / "file") << "x";
    desk.app->output_folder = (desk.dir.path() / "file" / "reports").string();
    app::DesktopReply reply = desk.act("open_folder");
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error().find("(os error"), std::string::npos) << reply.error();
}

TEST(DesktopRequestDrain, AStaleRequestIsDroppedUnexecutedAndAClosingProgramRefusesAll) {
    Desk desk;
    shell::update(*desk.app, desk.ctx);
    auto send = [&](std::string action, Json params, std::chrono::milliseconds ahead) {
        auto [tx, rx] = platform::make_channel<app::DesktopReply>(1);
        EXPECT_TRUE(desk.app->service.request_sender.try_send(app::DesktopRequest{
            std::move(tx), std::move(action), app::Clock::now() + ahead, std::move(params)}));
        return std::move(rx);
    };
    auto stale = send("update_settings", {{"enabled", false}}, std::chrono::milliseconds(0));
    services::drain_desktop_requests(*desk.app, desk.ctx);
    EXPECT_TRUE(stale.closed()) << "dropped without a reply";
    EXPECT_TRUE(desk.app->service.check_updates) << "and never executed";

    ASSERT_TRUE(desk.act("start", {{"destinations", "127.0.0.1"}}).ok());
    desk.app->closing_after_run = true;
    auto closing = send("stop", nullptr, std::chrono::seconds(5));
    services::drain_desktop_requests(*desk.app, desk.ctx);
    std::optional<app::DesktopReply> reply = closing.try_recv();
    ASSERT_TRUE(reply.has_value());
    ASSERT_FALSE(reply->ok());
    EXPECT_EQ(reply->error(), "Orlavin is closing.");
    EXPECT_FALSE(desk.app->stop_flag->load()) << "nothing was executed";
    desk.app->closing_after_run = false;
}
