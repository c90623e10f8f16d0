// Runs of the real engine against 127.0.0.1, driven through start_run and the frame loop. Each
// run starts in a private network namespace with only a loopback: a ping run also pings the
// default gateway, and there none exists.

#include <fstream>

#include <gtest/gtest.h>

#include "app/desktop_app.hpp"
#include "app/report_files.hpp"
#include "app/run_control.hpp"
#include "app/window_state.hpp"
#include "shell/frame_loop.hpp"
#include "shell/startup.hpp"
#include "support/netns.hpp"
#include "support/test_context.hpp"

using namespace orlavin;
using namespace orlavin::app;
using namespace orlavin::shell;
using run::Operation;

namespace {

// Each test gets its own namespace, temporary folder, recording context and app. The tests start a
// run, drive frames until a condition holds, then compare the app's state with the report files on
// disk.
class RealRun : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no test touches `ns` or `app` while
        // they are still null.
        if (const std::string why = test::netns_unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        ns = std::make_unique<test::NetNamespace>("desk");
        ASSERT_TRUE(ns->ok());
        // Every lookup a run makes stays on this machine; nothing listens on port 9.
        setenv("ORLAVIN_PUBLIC_IP_URL", "http://127.0.0.1:9/", 1);
        setenv("ORLAVIN_IPINFO_ORIGIN", "http://127.0.0.1:9", 1);
        app = create_app(ctx, dir.path() / "settings");
        app->output_folder = (dir.path() / "reports").string();
        app->destinations_text = "127.0.0.1";
        // Name lookups, local details and the public address are switched off, so what a test
        // finds in the lanes comes mainly from the ping or trace itself.
        app->include_nslookup = false;
        app->include_local_info = false;
        app->public_info = false;
        update(*app, ctx);
    }

    // start_run on a thread inside the namespace: the run's worker and its threads stay there.
    platform::Status start(Operation operation) {
        // This starts out as a failure, so if the lambda is not run inside the namespace the
        // caller sees this text instead of a false success.
        platform::Status started = platform::fail("The namespace could not be joined.");
        ns->run([&] { started = start_run(*app, operation, ctx); });
        return started;
    }

    bool frames_until(const std::function<bool()>& done) {
        return test::frames_until(*app, ctx, done, std::chrono::seconds(60));
    }

    std::vector<std::filesystem::path> reports() const {
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        // With an error code passed in, a folder that does not exist yet yields an empty list
        // instead of an exception. Directory order is unspecified, so tests check that there is
        // exactly one entry before they use `saved[0]`.
        for (const auto& entry : std::filesystem::directory_iterator(app->output_folder, ec)) {
            found.push_back(entry.path());
        }
        return found;
    }

    // Members are destroyed in reverse order: the app goes first, then the context and the folder,
    // and the namespace last.
    std::unique_ptr<test::NetNamespace> ns;
    test::TempDir dir;
    std::shared_ptr<test::TestContext> ctx = std::make_shared<test::TestContext>();
    std::unique_ptr<DesktopApp> app;
};

} // namespace

TEST_F(RealRun, APingOfLoopbackRecordsSamplesAndSavesItsLanes) {
    ASSERT_TRUE(start(Operation::Ping).ok());
    // `contains` comes before `at`, which would throw while no sample has arrived. Once two
    // samples are in, the test ends the run itself through the stop flag and keeps driving frames
    // until the run is over.
    ASSERT_TRUE(frames_until([&] {
        const auto& live = app->live_samples[1];
        return live.contains("127.0.0.1") && live.at("127.0.0.1").size() >= 2;
    })) << app->lane_logs[1];
    app->stop_flag->store(true);
    ASSERT_TRUE(frames_until([&] { return !app->run_active(); }));

    EXPECT_TRUE(app->lane_statuses[1].starts_with("Stopped")) << app->lane_statuses[1];
    const auto& samples = app->live_samples[1].at("127.0.0.1");
    EXPECT_TRUE(samples.front().has_value()) << "loopback answers";
    // A sample goes both to memory and to the sample file, so the two counts must agree once the
    // run has ended.
    EXPECT_EQ(app->sample_files[1].at("127.0.0.1").count, samples.size());
    EXPECT_NE(app->lane_logs[1].find("127.0.0.1"), std::string::npos);
    EXPECT_TRUE(app->live_samples[2].empty()) << "no gateway was pinged";

    const auto saved = reports();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].filename(), "unknown-source 127.0.0.1.txt");
    EXPECT_EQ(app->main_status, "Saved: " + saved[0].string());
    // A ping report is the three lane logs with one line feed between them, even when a lane is
    // empty.
    EXPECT_EQ(test::read_file(saved[0]),
              app->lane_logs[0] + "\n" + app->lane_logs[1] + "\n" + app->lane_logs[2]);
}

TEST_F(RealRun, ATraceOfLoopbackSavesTheInformationLaneAndTheTranscripts) {
    ASSERT_TRUE(start(Operation::Trace).ok());
    ASSERT_TRUE(frames_until([&] { return !app->run_active(); }));
    EXPECT_TRUE(app->lane_statuses[1].starts_with("Finished")) << app->lane_statuses[1];
    EXPECT_EQ(app->lane_statuses[2], "Disabled");
    ASSERT_FALSE(app->job_transcripts.empty()) << app->lane_logs[1];
    // A trace report is built differently from a ping report: the information lane, then the full
    // transcript of each job in the map's key order, with no separator added. The lane 1 key check
    // holds because lane 2 is disabled here.
    std::string expected = app->lane_logs[0];
    for (const auto& [key, transcript] : app->job_transcripts) {
        EXPECT_EQ(key.lane, 1u);
        expected += transcript;
    }
    EXPECT_NE(expected.find("127.0.0.1"), std::string::npos);

    const auto saved = reports();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].filename(), "unknown-source 127.0.0.1.txt");
    EXPECT_EQ(test::read_file(saved[0]), expected);
    EXPECT_EQ(app->main_status, "Finished (" + std::to_string(app->command_failures) +
                                    " command errors/skips). Saved: " + saved[0].string());

    // A second save of the same run never replaces the first report.
    ASSERT_TRUE(save_report(*app));
    // The name already exists, so the second file gets " (2)" before its extension and both
    // reports remain.
    EXPECT_EQ(reports().size(), 2u);
    EXPECT_TRUE(app->main_status.ends_with("unknown-source 127.0.0.1 (2).txt")) << app->main_status;
}

TEST_F(RealRun, ClosingDuringARunWaitsForTheReportThenCloses) {
    ASSERT_TRUE(start(Operation::Ping).ok());
    ctx->close_pending = true; // the window's close button
    // One frame takes back the close request and remembers it in `closing_after_run`. When the run
    // is over, the loop closes the window itself, which is why `closes` is 1 and `close_pending`
    // is true again below.
    update(*app, ctx);
    EXPECT_FALSE(ctx->close_pending) << "the close waits for the run";
    EXPECT_TRUE(app->closing_after_run);
    ASSERT_TRUE(frames_until([&] { return !app->run_active(); }));
    EXPECT_EQ(ctx->closes, 1);
    EXPECT_TRUE(ctx->close_pending);
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(RealRun, AnExitWhoseReportCannotBeSavedKeepsTheWindow) {
    { std::ofstream blocker(dir.path() / "not-a-folder"); }
    // The output folder is the path of a regular file, so no report can be created under it. This
    // makes saving fail even for root, whom folder permissions would not stop.
    app->output_folder = (dir.path() / "not-a-folder").string();
    ASSERT_TRUE(start(Operation::Ping).ok());
    request_exit(*app, *ctx);
    EXPECT_EQ(app->main_status, "Stopping the current test and saving its report…");
    ASSERT_TRUE(frames_until([&] { return !app->run_active(); }));
    // A failed save cancels the exit completely: both the exiting and the closing flags are
    // cleared, so a later frame does not close the window and the user can pick another folder.
    EXPECT_EQ(ctx->closes, 0);
    EXPECT_FALSE(app->service.exiting);
    EXPECT_FALSE(app->closing_after_run);
    EXPECT_GE(ctx->focuses, 1) << "the window is brought back";
    EXPECT_TRUE(app->report_save_failed);
    EXPECT_TRUE(app->main_status.starts_with("Could not save report: ")) << app->main_status;
    EXPECT_TRUE(app->main_status.ends_with(". Choose a writable folder in Settings → Output."));
}
