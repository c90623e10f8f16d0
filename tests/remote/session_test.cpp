#include <gtest/gtest.h>

#include "remote/session.hpp"
#include "remote_fixture.hpp"

namespace orlavin::remote {
namespace {

using namespace std::chrono_literals;
using orlavin::test::ScriptedReply;
using test::RecordingDesktop;
using test::RemoteTestBed;

// A snapshot as the desktop's "state" gives it, with the members the worker reads.
Json desktop_state(bool running = false) {
    return {{"running", running},
            {"npcap_installed", true},
            {"stopped", false},
            {"operation", "trace"},
            {"filename", "203.0.113.9-trace.txt"},
            {"outputs", {{"info", "info text"}, {"left", "left text"}, {"right", "right"}}},
            {"lane_status", {{"info", "Done"}, {"left", "Running"}, {"right", ""}}},
            {"status", "Running trace"},
            {"ping", {{"left", Json::array()}, {"right", Json::array()}}},
            {"webserver", {{"enabled", false}}}};
}

struct SessionBed : RemoteTestBed {
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    std::shared_ptr<SessionShared> shared = std::make_shared<SessionShared>();
    WorkerState state;

    SessionBed() {
        shared->service = env.service;
        shared->token = "device-token";
        shared->connection_id = std::string(64, 'c');
        shared->desktop = desktop;
        shared->clock = clock;
        state.accounts_due = clock->now();
        desktop->on("state", [this](const Json&) {
            std::lock_guard lock(slept_mutex_);
            slept_at_state_.push_back(clock->slept());
            return platform::Result<Json>(desktop_state());
        });
        service.always(path("connect"), {200, "{}"});
    }

    // How long the worker had slept when it asked the desktop for its state, call by call.
    std::vector<std::chrono::milliseconds> slept_at_state() {
        std::lock_guard lock(slept_mutex_);
        return slept_at_state_;
    }

    std::optional<DeviceFailure> cycle() { return remote_session_cycle(*shared, state); }

    // Starts the worker thread on this bed's session; the destructor stops it.
    void start_worker() {
        worker_ = std::thread([s = shared] { remote_worker(s); });
    }
    bool worker_ended(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(shared->done_mutex);
        return shared->done_changed.wait_for(lock, timeout, [this] { return shared->done; });
    }
    ~SessionBed() {
        shared->stop = true;
        if (worker_.joinable()) {
            worker_.join();
        }
    }

private:
    std::thread worker_;
    std::mutex slept_mutex_;
    std::vector<std::chrono::milliseconds> slept_at_state_;
};

TEST(RemoteJobPayload, KeepsTheTailsOfOutputsAndPingsAndDropsTheRest) {
    // "é" is two bytes: a tail that would start inside one starts after it.
    const std::string info = "head" + std::string(11999, 'i') + "\xC3\xA9";
    const std::string left = std::string(5, 'x') + "\xC3\xA9" + std::string(11999, 'l');
    Json samples = Json::array();
    for (int i = 1; i <= 30; ++i) {
        samples.push_back({i, "", i * 1.5});
    }
    Json snapshot = desktop_state();
    snapshot["outputs"] = {{"info", info}, {"left", left}, {"right", "short"}};
    snapshot["ping"] = {
        {"left", {{{"host", "127.0.0.1"}, {"text", std::string(400, 't')}, {"samples", samples}}}},
        {"right", {{{"host", "gw"}, {"text", "ok"}, {"samples", {{1, "", nullptr}}}}}}};

    const Json payload = remote_job_payload(snapshot);

    EXPECT_EQ(payload["outputs"]["info"], std::string(11998, 'i') + "\xC3\xA9");
    EXPECT_EQ(payload["outputs"]["left"], std::string(11999, 'l'));
    EXPECT_EQ(payload["outputs"]["right"], "short");
    const Json& host = payload["ping"]["left"][0];
    EXPECT_EQ(host["text"], std::string(300, 't'));
    ASSERT_EQ(host["samples"].size(), 20u);
    EXPECT_EQ(host["samples"][0][0], 11);
    EXPECT_EQ(host["samples"][19][0], 30);
    EXPECT_EQ(host["host"], "127.0.0.1");
    EXPECT_EQ(payload["ping"]["right"][0]["samples"].size(), 1u);
    EXPECT_EQ(payload["operation"], "trace");
    EXPECT_EQ(payload["lane_status"], snapshot["lane_status"]);
    EXPECT_EQ(payload["status"], "Running trace");
    EXPECT_EQ(payload.size(), 5u); // nothing else of the snapshot goes out
}

TEST(RemoteJobPayload, APingRunSendsNoPaneTextsAndMissingMembersAreNull) {
    Json snapshot = desktop_state();
    snapshot["operation"] = "ping";
    Json payload = remote_job_payload(snapshot);
    EXPECT_EQ(payload["outputs"], Json({{"info", "info text"}, {"left", ""}, {"right", ""}}));

    payload = remote_job_payload(Json::object());
    EXPECT_EQ(payload["outputs"], Json({{"info", ""}, {"left", ""}, {"right", ""}}));
    EXPECT_TRUE(payload["ping"].is_null());
    EXPECT_TRUE(payload["status"].is_null());
}

TEST(ReportForUpload, CutsPastTheLimitAtACharacterWithTheNote) {
    const std::string note(report_truncation_note);
    struct Case {
        std::string report;
        std::string sent;
    };
    const Case cases[] = {
        {std::string(950000, 'r'), std::string(950000, 'r')},
        {std::string(950001, 'r'), std::string(950000, 'r') + note},
        // A two-byte character across the limit is left out whole.
        {std::string(949999, 'r') + "\xC3\xA9" + "tail", std::string(949999, 'r') + note},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(report_for_upload(c.report), c.sent) << c.report.size();
    }
    EXPECT_EQ(note, "\n[Online report truncated. Full report is saved on the client PC.]\n");
}

TEST(JobIds, OnlyShortPathSafeIdsPass) {
    struct Case {
        std::string id;
        bool valid;
    };
    const Case cases[] = {
        {"a", true},
        {"job-42-XYZ", true},
        {std::string(64, 'z'), true},
        {std::string(65, 'z'), false},
        {"", false},
        {"a/b", false},
        {"..", false},
        {"a b", false},
        {"id_1", false},
        {"caf\xC3\xA9", false},
        {"a?b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_job_id(c.id), c.valid) << c.id;
    }
}

TEST(StoreRemoteAccounts, TakesTheFirstHundredStringsOfAnArray) {
    RemoteStatus status;
    store_remote_accounts(status, {{"accounts", {"ann", 5, nullptr, "bo", {{"x", 1}}}}});
    EXPECT_EQ(status.snapshot().accounts, (std::vector<std::string>{"ann", "bo"}));

    for (const Json& reply : {Json::object(), Json({{"accounts", "ann"}}), Json("x")}) {
        store_remote_accounts(status, reply);
        EXPECT_EQ(status.snapshot().accounts.size(), 2u) << reply.dump();
    }

    Json many = Json::array();
    many.push_back(1);
    for (int i = 0; i < 150; ++i) {
        many.push_back("user" + std::to_string(i));
    }
    store_remote_accounts(status, {{"accounts", many}});
    const auto accounts = status.snapshot().accounts;
    ASSERT_EQ(accounts.size(), 100u);
    EXPECT_EQ(accounts.front(), "user0");
    EXPECT_EQ(accounts.back(), "user99");

    store_remote_accounts(status, {{"accounts", Json::array()}});
    EXPECT_TRUE(status.snapshot().accounts.empty());
}

TEST(SessionCycle, ConnectsThenPollsWithTheDesktopState) {
    SessionBed bed;
    bed.service.reply(bed.path("connect"), {200, R"({"accounts": ["ann"]})"});
    bed.service.always(bed.path("poll"), {200, R"({"poll_after_seconds": 4})"});

    ASSERT_FALSE(bed.cycle());

    const std::vector<Json> connect = bed.bodies("connect");
    ASSERT_EQ(connect.size(), 1u);
    EXPECT_EQ(connect[0], Json::parse(R"({"capabilities": {"adaptive_polling": true,
        "continuous_ping": true, "dns_options": true, "multiple_tcp_ports": true},
        "connection_id": ")" + std::string(64, 'c') +
                                      R"(", "version": "1.8.7"})"));
    const std::vector<Json> poll = bed.bodies("poll");
    ASSERT_EQ(poll.size(), 1u);
    EXPECT_EQ(poll[0], Json({{"busy", false},
                             {"connection_id", std::string(64, 'c')},
                             {"include_accounts", true},
                             {"npcap_installed", true}}));
    for (const auto& r : bed.service.requests()) {
        EXPECT_EQ(r.header("Authorization").value_or(""), "Bearer device-token") << r.path;
    }
    EXPECT_EQ(bed.state.pause, 4s);
    const RemoteStatus::View status = bed.shared->status.snapshot();
    EXPECT_TRUE(status.connected);
    EXPECT_EQ(status.status, "Connected to 127.0.0.1");
    EXPECT_EQ(status.accounts, std::vector<std::string>{"ann"});

    // Connected once, the next cycle only polls; a state without the members sends nulls.
    bed.desktop->on("state", [](const Json&) { return platform::Result<Json>(Json::object()); });
    ASSERT_FALSE(bed.cycle());
    EXPECT_EQ(bed.bodies("connect").size(), 1u);
    const Json second = bed.bodies("poll").back();
    EXPECT_TRUE(second["busy"].is_null());
    EXPECT_TRUE(second["npcap_installed"].is_null());
}

TEST(SessionCycle, PollAfterSecondsSetsThePause) {
    struct Case {
        const char* reply;
        std::chrono::milliseconds pause;
    };
    const Case cases[] = {
        {R"({"poll_after_seconds": 0})", 2s},
        {R"({"poll_after_seconds": 1})", 2s},
        {R"({"poll_after_seconds": 2})", 2s},
        {R"({"poll_after_seconds": 3})", 3s},
        {R"({"poll_after_seconds": 60})", 60s},
        {R"({"poll_after_seconds": 600})", 60s},
        {R"({"poll_after_seconds": "5"})", 10s},
        {R"({})", 10s},
        {R"({"poll_after_seconds": -1})", 10s},
        {R"({"poll_after_seconds": 1.5})", 10s},
        {R"([])", 10s},
    };
    SessionBed bed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        bed.service.reply(bed.path("poll"), {200, c.reply});
        ASSERT_FALSE(bed.cycle());
        EXPECT_EQ(bed.state.pause, c.pause);
    }
}

TEST(SessionCycle, InvalidJobIdsStartNothingAndReportNothing) {
    const std::string long_id(65, 'j');
    const char* jobs[] = {
        R"({"id": "a/b", "options": {}})",
        R"({"id": 7, "options": {}})",
        R"({"options": {}})",
        R"({"id": ""})",
        R"("job-1")",
    };
    SessionBed bed;
    std::vector<std::string> replies;
    replies.push_back(R"({"job": {"id": ")" + long_id + R"(", "options": {}}})");
    for (const char* job : jobs) {
        replies.push_back(std::string(R"({"job": )") + job + "}");
    }
    for (const std::string& reply : replies) {
        SCOPED_TRACE(reply);
        bed.service.reply(bed.path("poll"), {200, reply});
        ASSERT_FALSE(bed.cycle());
        EXPECT_FALSE(bed.state.pending_job);
        EXPECT_EQ(bed.state.pause, 10s);
    }
    EXPECT_TRUE(bed.desktop->calls_to("remote_start").empty());
    EXPECT_TRUE(bed.service.requests_to(bed.path("jobs/*")).empty());
}

TEST(SessionCycle, AccountListIsAskedForUntilAReplyCarriesIt) {
    SessionBed bed;
    bed.service.reply(bed.path("poll"), {200, "{}"});
    bed.service.reply(bed.path("poll"), {200, "{}"});
    bed.service.reply(bed.path("poll"), {200, R"({"accounts": ["a", "b"]})"});
    bed.service.always(bed.path("poll"), {200, "{}"});

    for (int i = 0; i < 4; ++i) {
        ASSERT_FALSE(bed.cycle());
    }
    bed.clock->advance(59s);
    ASSERT_FALSE(bed.cycle());
    bed.clock->advance(1s);
    ASSERT_FALSE(bed.cycle());

    std::vector<bool> asked;
    for (const Json& body : bed.bodies("poll")) {
        asked.push_back(body["include_accounts"].get<bool>());
    }
    EXPECT_EQ(asked, (std::vector<bool>{true, true, true, false, false, true}));
    EXPECT_EQ(bed.shared->status.snapshot().accounts, (std::vector<std::string>{"a", "b"}));
}

TEST(SessionCycle, AJobRunsReportsProgressAndItsFinalReport) {
    SessionBed bed;
    const Json job = {{"id", "job-1"}, {"options", {{"operation", "ping"}}}};
    bed.service.reply(bed.path("poll"),
                      {200, Json({{"job", job}, {"poll_after_seconds", 30}}).dump()});
    bed.service.always(bed.path("poll"), {200, "{}"});
    bed.service.always(bed.path("jobs/job-1"), {200, "{}"});
    Json finished; // null while the run goes on
    bed.desktop->on("remote_finish", [&](const Json&) { return platform::Result<Json>(finished); });

    ASSERT_FALSE(bed.cycle()); // takes the job
    ASSERT_EQ(bed.desktop->calls_to("remote_start").size(), 1u);
    EXPECT_EQ(bed.desktop->calls_to("remote_start")[0].params, job);
    EXPECT_EQ(bed.state.pending_job, "job-1");
    EXPECT_EQ(bed.state.pause, 2s);

    ASSERT_FALSE(bed.cycle()); // progress
    ASSERT_FALSE(bed.cycle());
    EXPECT_EQ(bed.state.pause, 2s);
    EXPECT_EQ(bed.bodies("poll").size(), 1u);
    auto finishes = bed.desktop->calls_to("remote_finish");
    ASSERT_EQ(finishes.size(), 2u);
    EXPECT_EQ(finishes[0].params, Json("job-1"));
    std::vector<Json> posts = bed.bodies("jobs/job-1");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0], Json({{"connection_id", std::string(64, 'c')},
                              {"include_accounts", true},
                              {"state", remote_job_payload(desktop_state())},
                              {"status", "running"}}));

    Json final_state = desktop_state();
    final_state["running"] = false;
    finished = {{"report", "the report\n"}, {"state", final_state}};
    ASSERT_FALSE(bed.cycle()); // the final post
    posts = bed.bodies("jobs/job-1");
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[2], Json({{"connection_id", std::string(64, 'c')},
                              {"filename", "203.0.113.9-trace.txt"},
                              {"include_accounts", true},
                              {"report", "the report\n"},
                              {"state", remote_job_payload(final_state)},
                              {"status", "completed"}}));
    EXPECT_FALSE(bed.state.pending_job);
    EXPECT_EQ(bed.state.pause, 0ms);

    ASSERT_FALSE(bed.cycle()); // polling again
    EXPECT_EQ(bed.bodies("poll").size(), 2u);
    EXPECT_EQ(bed.bodies("jobs/job-1").size(), 3u);
}

TEST(SessionCycle, StoppedRunsLongReportsCancelAndServiceEndedJobs) {
    SessionBed bed;
    bed.state.connected_to_service = true;
    bed.state.pending_job = "j2";
    Json finished;
    bed.desktop->on("remote_finish", [&](const Json&) { return platform::Result<Json>(finished); });

    // The service cancels: the desktop is told to stop, the job goes on being reported.
    bed.service.reply(bed.path("jobs/j2"), {200, R"({"cancel": true})"});
    ASSERT_FALSE(bed.cycle());
    auto stops = bed.desktop->calls_to("remote_stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].params, Json("j2"));
    EXPECT_EQ(bed.state.pending_job, "j2");

    // The run ended stopped, with a report past the upload limit.
    Json state = desktop_state();
    state["stopped"] = true;
    finished = {{"report", std::string(950001, 'r')}, {"state", state}};
    bed.service.reply(bed.path("jobs/j2"), {200, "{}"});
    ASSERT_FALSE(bed.cycle());
    const Json last = bed.bodies("jobs/j2").back();
    EXPECT_EQ(last["status"], "stopped");
    EXPECT_EQ(last["report"], std::string(950000, 'r') + std::string(report_truncation_note));
    EXPECT_FALSE(bed.state.pending_job);

    // A progress reply whose status says the service has closed the job ends the reporting.
    for (const char* status : {"completed", "stopped", "failed"}) {
        SCOPED_TRACE(status);
        finished = nullptr;
        bed.state.pending_job = "j3";
        bed.service.reply(bed.path("jobs/j3"), {200, Json({{"status", status}}).dump()});
        ASSERT_FALSE(bed.cycle());
        EXPECT_FALSE(bed.state.pending_job);
        EXPECT_EQ(bed.state.pause, 0ms);
    }
    // A final report without a report text sends an empty one.
    finished = {{"state", desktop_state()}};
    bed.state.pending_job = "j4";
    bed.service.reply(bed.path("jobs/j4"), {200, "{}"});
    ASSERT_FALSE(bed.cycle());
    EXPECT_EQ(bed.bodies("jobs/j4").back()["report"], "");
}

TEST(SessionCycle, ARefusedJobIsReportedFailedWithTheDesktopsText) {
    SessionBed bed;
    bed.service.reply(bed.path("poll"),
                      {200, R"({"job": {"id": "j9", "options": {}}, "accounts": ["z"]})"});
    bed.service.reply(bed.path("jobs/j9"), {200, R"({"accounts": ["other"]})"});
    bed.desktop->on("remote_start", [](const Json&) {
        return platform::Result<Json>(platform::fail("Action unavailable while Orlavin is busy."));
    });

    ASSERT_FALSE(bed.cycle());

    EXPECT_EQ(bed.bodies("jobs/j9"),
              std::vector<Json>{Json({{"connection_id", std::string(64, 'c')},
                                      {"error", "Action unavailable while Orlavin is busy."},
                                      {"status", "failed"}})});
    EXPECT_FALSE(bed.state.pending_job);
    EXPECT_EQ(bed.state.pause, 10s);
    EXPECT_EQ(bed.shared->status.snapshot().accounts, std::vector<std::string>{"z"});
}

TEST(SessionCycle, FailuresOfTheServiceOrTheDesktopEndTheCycle) {
    SessionBed bed;
    bed.service.reply(bed.path("connect"), {500, "{}"});
    auto refused = bed.cycle();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 500);
    EXPECT_EQ(refused->message, "127.0.0.1 returned HTTP 500.");
    EXPECT_FALSE(bed.state.connected_to_service);

    bed.desktop->on("state", [](const Json&) {
        return platform::Result<Json>(platform::fail("Desktop is busy."));
    });
    auto busy = bed.cycle();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 0);
    EXPECT_EQ(busy->message, "Desktop is busy.");
    EXPECT_TRUE(bed.state.connected_to_service);
    EXPECT_TRUE(bed.service.requests_to(bed.path("poll")).empty());
}

TEST(SessionCycle, AStopDuringThePollTakesNoJob) {
    SessionBed bed;
    bed.service.reply(bed.path("poll"), {200, R"({"job": {"id": "late"}})", 1500ms});
    std::thread stopper([&] {
        bed.service.wait_for_requests(bed.path("poll"), 1);
        bed.shared->stop = true;
    });
    ASSERT_FALSE(bed.cycle());
    stopper.join();
    EXPECT_TRUE(bed.desktop->calls_to("remote_start").empty());
    EXPECT_FALSE(bed.state.pending_job);
}

TEST(RemoteWorker, RetriesAfterFiveSecondsWithTheFailureAsStatus) {
    SessionBed bed;
    bed.service.reply(bed.path("connect"), {500, "{}"});
    bed.service.always(bed.path("poll"), {200, R"({"poll_after_seconds": 60})"});
    bed.start_worker();

    ASSERT_TRUE(bed.service.wait_for_requests(bed.path("poll"), 1));
    EXPECT_EQ(bed.service.requests_to(bed.path("connect")).size(), 2u);
    // Between the two connects the worker paused for 5 s of its clock.
    EXPECT_EQ(bed.slept_at_state().at(0), 5s);
    ASSERT_TRUE(orlavin::test::wait_until([&] { return bed.shared->status.snapshot().connected; }));
}

TEST(RemoteWorker, UnauthorizedEndsTheWorkerAndStopsTheJob) {
    for (int status : {401, 403}) {
        SCOPED_TRACE(status);
        SessionBed bed;
        bed.service.reply(bed.path("poll"), {200, R"({"job": {"id": "j1", "options": {}}})"});
        bed.service.always(bed.path("jobs/j1"), {status, "{}"});
        bed.desktop->on("remote_finish",
                        [](const Json&) { return platform::Result<Json>(Json()); });
        bed.start_worker();

        ASSERT_TRUE(bed.worker_ended());
        const RemoteStatus::View view = bed.shared->status.snapshot();
        EXPECT_FALSE(view.connected);
        EXPECT_EQ(view.status, "127.0.0.1 returned HTTP " + std::to_string(status) + ".");
        auto stops = bed.desktop->calls_to("remote_stop");
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(stops[0].params, Json("j1"));
        EXPECT_EQ(bed.service.requests().size(), 3u); // connect, poll, the refused post
    }
}

TEST(RemoteWorker, NotFoundOnProgressStopsTheRunAndConnectsAgain) {
    for (int status : {404, 409}) {
        SCOPED_TRACE(status);
        SessionBed bed;
        bed.service.reply(bed.path("poll"), {200, R"({"job": {"id": "j1", "options": {}}})"});
        bed.service.always(bed.path("poll"), {200, R"({"poll_after_seconds": 60})"});
        bed.service.reply(bed.path("jobs/j1"), {status, "{}"});
        bed.desktop->on("remote_finish",
                        [](const Json&) { return platform::Result<Json>(Json()); });
        bed.start_worker();

        ASSERT_TRUE(bed.service.wait_for_requests(bed.path("poll"), 2));
        EXPECT_EQ(bed.service.requests_to(bed.path("connect")).size(), 2u);
        EXPECT_EQ(bed.service.requests_to(bed.path("jobs/j1")).size(), 1u);
        auto stops = bed.desktop->calls_to("remote_stop");
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(stops[0].params, Json("j1"));
        // The state is asked for by the first poll, by the progress post after the 2 s of the
        // job-taking cycle, and by the poll after the failed cycle's 5 s.
        const auto slept = bed.slept_at_state();
        ASSERT_GE(slept.size(), 3u);
        EXPECT_EQ(slept[0], 0s);
        EXPECT_EQ(slept[1], 2s);
        EXPECT_EQ(slept[2], 7s);
        bed.shared->stop = true;
        ASSERT_TRUE(bed.worker_ended());
        EXPECT_EQ(bed.service.requests_to(bed.path("jobs/j1")).size(), 1u);
    }
}

TEST(RemoteWorker, StopEndsALongPauseWithinASlice) {
    SessionBed bed;
    bed.shared->clock = system_worker_clock(); // real time: the pause would last 60 s
    bed.service.always(bed.path("poll"), {200, R"({"poll_after_seconds": 60})"});
    bed.start_worker();
    ASSERT_TRUE(bed.service.wait_for_requests(bed.path("poll"), 1));
    ASSERT_TRUE(orlavin::test::wait_until([&] { return bed.shared->status.snapshot().connected; }));
    bed.shared->stop = true;
    EXPECT_TRUE(bed.worker_ended(5s));
}

TEST(RemoteSessionStart, NeedsAStringTokenAndGoesOfflineAtExit) {
    RemoteTestBed bed;
    bed.service.always(bed.path("connect"), {200, "{}"});
    bed.service.always(bed.path("poll"), {200, R"({"poll_after_seconds": 60})"});
    bed.service.always(bed.path("offline"), {200, "{}"});
    auto desktop = std::make_shared<RecordingDesktop>();
    const SessionOptions options{bed.env.service, bed.clock};

    for (const Json& bad : {Json(), Json({{"token", 1}}), Json({{"share_key", "k"}})}) {
        auto refused = start_remote_session(bad, desktop, options);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Missing device token.");
    }

    auto started = start_remote_session({{"token", "tok"}}, desktop, options);
    ASSERT_TRUE(started) << started.error();
    RemoteSession& session = **started;
    const std::string id = session.connection_id();
    ASSERT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    ASSERT_TRUE(bed.service.wait_for_requests(bed.path("poll"), 1));
    EXPECT_EQ(bed.bodies("connect")[0]["connection_id"], id);

    go_offline(session);

    EXPECT_TRUE(session.stopped());
    EXPECT_TRUE(session.wait_ended(5s));
    auto offline = bed.service.requests_to(bed.path("offline"));
    ASSERT_EQ(offline.size(), 1u);
    EXPECT_EQ(Json::parse(offline[0].body), Json({{"connection_id", id}}));
    EXPECT_EQ(offline[0].header("Authorization").value_or(""), "Bearer tok");

    auto other = start_remote_session({{"token", "tok"}}, desktop, options);
    ASSERT_TRUE(other);
    EXPECT_NE((*other)->connection_id(), id);
    (*other)->stop();
    EXPECT_TRUE((*other)->wait_ended(10s));
}

} // namespace
} // namespace orlavin::remote
