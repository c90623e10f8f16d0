/*
 * Drives start_run and the frame loop with a scripted engine in place of the real one. A script
 * sends events from the run's worker, `update` takes them in on the test's thread, and the tests
 * check the lanes, statuses, samples and saved report that result. Where a test must look at a run
 * midway, latches hold the script still. The worker has to be released before the test waits for
 * the end of the run.
 */
#include <fstream>
#include <latch>

#include <gtest/gtest.h>

#include "app/desktop_app.hpp"
#include "app/run_control.hpp"
#include "app/window_state.hpp"
#include "platform/config.hpp"
#include "shell/frame_loop.hpp"
#include "shell/startup.hpp"
#include "support/test_context.hpp"

using namespace orlavin;
using namespace orlavin::app;
using namespace orlavin::shell;
using run::Operation;
using test::TestContext;
namespace ev = run::events;

namespace {

// `config` is written by the worker and read by the test, so both sides hold `mutex`. The app and
// its context are used from the test's thread to drive frames.
struct Fixture {
    test::TempDir dir;
    std::shared_ptr<TestContext> ctx = std::make_shared<TestContext>();
    std::unique_ptr<DesktopApp> app;
    std::mutex mutex;
    std::optional<run::RunConfig> config; // what the engine was given

    Fixture() {
        // The context must exist before the app is created with it. Settings and reports go to the
        // temporary folder, so tests do not see each other's files.
        app = create_app(ctx, dir.path() / "settings");
        app->output_folder = (dir.path() / "reports").string();
        update(*app, ctx);
    }

    // Runs `script` as the engine, keeping the config it got.
    void script(std::function<void(const run::EventSender&, const run::StopFlag&)> body) {
        // The script is captured by value, so it outlives the call to `script`, but latches it
        // refers to still belong to the test. They must stay alive until the run has ended.
        ctx->engine = [this, body](run::RunConfig c, run::EventSender sender,
                                   const run::StopFlag& stop) {
            {
                // The lock covers only the store. If it were held while `body` runs, a script that
                // waits on a latch would block the test from reading the config.
                std::lock_guard lock(mutex);
                config = std::move(c);
            }
            body(sender, stop);
        };
    }

    bool run_to_end() {
        return test::frames_until(*app, ctx, [&] { return !app->run_active(); });
    }
};

// hosts(3) gives "h0.example, h1.example, h2.example", so each name is distinct and counts as its
// own target. Zero gives an empty text.
std::string hosts(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += (i ? ", h" : "h") + std::to_string(i) + ".example";
    }
    return text;
}

} // namespace

TEST(StartRun, RefusalsReturnTheirTextAndChangeNothing) {
    struct Case {
        const char* name;
        Operation operation;
        std::string destinations;
        std::string folder;
        bool tcp;
        std::string error;
    };
    // 65 names with one port each make 65 pairs, one over the limit; 64 are accepted in the next
    // test. A folder made of blanks and a tab counts as empty, and a NAT test needs a folder
    // although it needs no destinations.
    const std::vector<Case> cases = {
        {"65 pairs", Operation::Ping, hosts(65), "/r", false,
         "Enter at most 64 destination and port pairs."},
        {"blank folder", Operation::Ping, "127.0.0.1", " \t", false, "Enter a report folder."},
        {"blank folder in a NAT test", Operation::Nat, "", "", false, "Enter a report folder."},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.script([](auto&, auto&) {});
        // These leftovers of an earlier run must survive, which shows that start_run checks its
        // input before it clears logs, changes the status or raises the run counter.
        f.app->lane_logs[1] = "previous run";
        f.app->main_status = "Saved: old";
        f.app->destinations_text = c.destinations;
        f.app->output_folder = c.folder;
        f.app->enable_tracetcp = c.tcp;
        platform::Status started = start_run(*f.app, c.operation, f.ctx);
        ASSERT_FALSE(started.ok()) << c.name;
        EXPECT_EQ(started.error(), c.error) << c.name;
        EXPECT_FALSE(f.app->run_active()) << c.name;
        EXPECT_EQ(f.app->lane_logs[1], "previous run") << c.name;
        EXPECT_EQ(f.app->main_status, "Saved: old") << c.name;
        EXPECT_EQ(f.app->service.run_counter, 0u) << c.name;
    }
}

TEST(StartRun, TargetsPortsAndLabelsByOperation) {
    struct Case {
        const char* name;
        Operation operation;
        std::string destinations;
        std::string ports;
        bool tracert;
        bool tcp;
        std::string label;
        std::size_t targets;
        std::array<std::string, 3> statuses;
    };
    const std::string waiting = "Waiting…";
    // The rows show what each operation reads from the form. Bad port text is accepted for a ping
    // and for a trace without TCP, a NAT test ignores the destinations, and only a trace marks
    // lanes as "Disabled", one for each kind that is switched off.
    const std::vector<Case> cases = {
        {"64 pairs",
         Operation::Ping,
         hosts(64),
         "443",
         true,
         false,
         "h0.example",
         64,
         {waiting, waiting, waiting}},
        {"ping ignores the port text",
         Operation::Ping,
         "127.0.0.1",
         "not ports",
         true,
         true,
         "127.0.0.1",
         1,
         {waiting, waiting, waiting}},
        {"empty destinations use the default host",
         Operation::Ping,
         "  ",
         "443",
         true,
         false,
         platform::config().default_destination,
         1,
         {waiting, waiting, waiting}},
        {"NAT test takes no targets",
         Operation::Nat,
         "127.0.0.1",
         "443",
         true,
         false,
         "NAT TEST",
         0,
         {waiting, waiting, waiting}},
        {"ICMP-only trace",
         Operation::Trace,
         "127.0.0.1",
         "x",
         true,
         false,
         "127.0.0.1",
         1,
         {waiting, waiting, "Disabled"}},
        {"no trace kind at all",
         Operation::Trace,
         "127.0.0.1",
         "x",
         false,
         false,
         "127.0.0.1",
         1,
         {waiting, "Disabled", "Disabled"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        // Holds the engine so that the run is still active while it is inspected. No frame is
        // driven before the checks, so the statuses are those start_run itself set.
        std::latch release(1);
        f.script([&](auto&, auto&) { release.wait(); });
        f.app->destinations_text = c.destinations;
        f.app->tcp_ports_text = c.ports;
        f.app->enable_tracert = c.tracert;
        f.app->enable_tracetcp = c.tcp && c.operation != Operation::Trace;
        platform::Status started = start_run(*f.app, c.operation, f.ctx);
        ASSERT_TRUE(started.ok()) << c.name << ": " << started.error();
        EXPECT_TRUE(f.app->run_active());
        EXPECT_EQ(f.app->run_label, c.label) << c.name;
        EXPECT_EQ(f.app->lane_statuses, c.statuses) << c.name;
        EXPECT_EQ(f.app->main_status, "Collecting network information…");
        EXPECT_EQ(f.app->service.run_counter, 1u);
        // start_run returns without waiting for the worker, so the config may not have arrived
        // yet.
        ASSERT_TRUE(test::wait_until([&] {
            std::lock_guard lock(f.mutex);
            return f.config.has_value();
        }));
        {
            std::lock_guard lock(f.mutex);
            EXPECT_EQ(f.config->targets.size(), c.targets) << c.name;
            // Port texts such as "x" and "not ports" still end in 443 here. With no targets, as in
            // the NAT test, the loop checks nothing.
            for (const auto& target : f.config->targets) {
                EXPECT_EQ(target.port, 443) << c.name;
            }
            EXPECT_EQ(f.config->operation, c.operation);
            EXPECT_EQ(f.config->enable_tracert, c.tracert);
            EXPECT_TRUE(f.config->public_info);
        }
        // The script waits on this latch, so without the release the run would not end.
        release.count_down();
        ASSERT_TRUE(f.run_to_end()) << c.name;
    }
}

TEST(RunEvents, EachEventLandsInItsPlace) {
    Fixture f;
    f.script([](const run::EventSender& tx, auto&) {
        tx.send(ev::Output{"Local network\n", 0});
        tx.send(ev::Progress{0, 1, 2});
        // The first text goes to the lane's log, the second to the transcript stored under the
        // job's key, whose third number is the lane. The later event with the same key has no log
        // text, so it extends only the transcript: "hop 1\n" is followed by "more\n" there but not
        // in the lane.
        tx.send(ev::JobOutput{"hop 1\n", "> traceroute 127.0.0.1\nhop 1\n", {0, 0, 1, 0}});
        tx.send(ev::JobOutput{"tcp hop\n", "tcp transcript\n", {0, 0, 2, 0}});
        tx.send(ev::JobOutput{"", "more\n", {0, 0, 1, 0}});
        tx.send(ev::Progress{1, 1, 1});
        tx.send(ev::CommandFailed{});
        tx.send(ev::CommandFailed{});
        tx.send(ev::PublicIp{"203.0.113.7"});
        tx.send(ev::HostSeen{0x7F000001});
        // The same host seen twice must keep a single colour entry.
        tx.send(ev::HostSeen{0x7F000001});
        tx.send(ev::PingSample{4.5, "127.0.0.1", 1});
        // A lost ping has no time but is still a sample, so memory and the sample file both count
        // two.
        tx.send(ev::PingSample{std::nullopt, "127.0.0.1", 1});
        tx.send(ev::PingLog{"127.0.0.1", "Reply from 127.0.0.1\n"});
    });
    f.app->destinations_text = "127.0.0.1";
    ASSERT_TRUE(start_run(*f.app, Operation::Trace, f.ctx).ok());
    ASSERT_TRUE(f.run_to_end());
    DesktopApp& app = *f.app;
    EXPECT_EQ(app.lane_logs[0], "Local network\n");
    EXPECT_EQ(app.lane_logs[1], "hop 1\n");
    EXPECT_EQ(app.lane_logs[2], "tcp hop\n");
    ASSERT_EQ(app.job_transcripts.size(), 2u);
    EXPECT_EQ((app.job_transcripts[{0, 0, 1, 0}]), "> traceroute 127.0.0.1\nhop 1\nmore\n");
    EXPECT_EQ(app.command_failures, 2u);
    ASSERT_TRUE(app.public_ip.has_value());
    EXPECT_EQ(app.public_ip->to_string(), "203.0.113.7");
    EXPECT_EQ(app.host_colours.size(), 1u);
    ASSERT_EQ(app.live_samples[1].at("127.0.0.1").size(), 2u);
    EXPECT_EQ(app.live_samples[1].at("127.0.0.1").front(), 4.5);
    EXPECT_EQ(app.sample_files[1].at("127.0.0.1").count, 2u);
    EXPECT_EQ(app.ping_logs.at("127.0.0.1"), "Reply from 127.0.0.1\n");
    // The last progress of a lane stays in its final status with "Finished" in front. Lane 2
    // remains "Disabled" even though output was delivered to it.
    EXPECT_EQ(app.lane_statuses,
              (std::array<std::string, 3>{"Finished — 1/2 DNS lookups",
                                          "Finished — 1/1 traces processed", "Disabled"}));
}

TEST(RunEvents, ProgressStatusesWhileRunning) {
    Fixture f;
    // `sent` makes sure the events are queued before frames are driven, and `release` keeps the
    // run from ending, which would replace the running statuses with final ones.
    std::latch sent(1);
    std::latch release(1);
    f.script([&](const run::EventSender& tx, auto&) {
        tx.send(ev::Output{"x", 2});
        tx.send(ev::Progress{0, 3, 7});
        // A total of zero gives a plain "Running" without a count, whereas 3 of 7 on lane 0 is
        // shown in full. Lane 2 gets output but no progress and reads "Running…".
        tx.send(ev::Progress{1, 0, 0});
        sent.count_down();
        release.wait();
    });
    f.app->destinations_text = "127.0.0.1";
    f.app->enable_tracetcp = false;
    ASSERT_TRUE(start_run(*f.app, Operation::Ping, f.ctx).ok());
    sent.wait();
    ASSERT_TRUE(
        test::frames_until(*f.app, f.ctx, [&] { return f.app->lane_statuses[1] == "Running"; }));
    EXPECT_EQ(f.app->lane_statuses[0], "Running — 3/7 DNS lookups");
    EXPECT_EQ(f.app->lane_statuses[2], "Running…");
    // While a run is active, the loop asks to be called again after 100 ms, so events are picked
    // up without any user input.
    const auto delays = f.ctx->delays();
    EXPECT_NE(std::find(delays.begin(), delays.end(), std::chrono::milliseconds(100)),
              delays.end());
    release.count_down();
    ASSERT_TRUE(f.run_to_end());
}

TEST(RunEvents, AtMost256PerFrameInOrder) {
    Fixture f;
    std::latch sent(1);
    f.script([&](const run::EventSender& tx, auto&) {
        // 600 events need three batches: 256, 256 and the remaining 88. Each line carries its
        // number, so both a loss and a change of order would show.
        for (int i = 0; i < 600; ++i) {
            tx.send(ev::Output{std::to_string(i) + "\n", 1});
        }
        sent.count_down();
    });
    f.app->destinations_text = "127.0.0.1";
    ASSERT_TRUE(start_run(*f.app, Operation::Ping, f.ctx).ok());
    // All events must be queued before the first frame, or the size of the first batch would
    // depend on timing.
    sent.wait();
    auto lines = [&] {
        return std::count(f.app->lane_logs[1].begin(), f.app->lane_logs[1].end(), '\n');
    };
    update(*f.app, f.ctx);
    EXPECT_EQ(lines(), 256);
    EXPECT_TRUE(f.app->lane_logs[1].ends_with("\n255\n"));
    update(*f.app, f.ctx);
    EXPECT_EQ(lines(), 512);
    // The engine may have returned long before, but the run may not count as ended until the last
    // 88 events have been taken in.
    ASSERT_TRUE(f.run_to_end());
    EXPECT_EQ(lines(), 600);
    EXPECT_TRUE(f.app->lane_logs[1].ends_with("\n598\n599\n"));
}

TEST(RunEvents, NatAdviceIsKeptAndAppendedToTheSecondLane) {
    Fixture f;
    f.script([](const run::EventSender& tx, auto&) {
        tx.send(ev::Output{"NAT summary\n", 2});
        tx.send(ev::NatAdvice{3});
    });
    ASSERT_TRUE(start_run(*f.app, Operation::Nat, f.ctx).ok());
    ASSERT_TRUE(f.run_to_end());
    EXPECT_EQ(f.app->nat_advice, 3);
    // The advice number is turned into a sentence and set off from the summary by a blank line, so
    // it becomes part of the log that is shown.
    EXPECT_EQ(f.app->lane_logs[2],
              "NAT summary\n\nNo STUN reply — check the router firewall and retry.\n");
    // The label "NAT TEST" stands where a destination would be in the file name. Without a known
    // public address, the name starts with "unknown-source".
    EXPECT_EQ(f.app->main_status,
              "Saved: " + (f.dir.path() / "reports" / "unknown-source NAT TEST.txt").string());
}

TEST(EndOfRun, AnEngineThatDiesLeavesANoteInsteadOfEndingTheProgram) {
    Fixture f;
    f.script([](const run::EventSender& tx, auto&) {
        tx.send(ev::Output{"started\n", 1});
        // An exception that left the worker thread would end the whole process. The worker has to
        // catch it, and the lane gets a general note without the exception's own text.
        throw std::runtime_error("engine fault");
    });
    f.app->destinations_text = "127.0.0.1";
    ASSERT_TRUE(start_run(*f.app, Operation::Ping, f.ctx).ok());
    ASSERT_TRUE(f.run_to_end());
    EXPECT_EQ(f.app->lane_logs[1], "started\n\n[The test stopped unexpectedly.]\n");
    // The stop flag was not set, so the status is "Finished" and not "Stopped"; only the note in
    // the log tells of the failure.
    EXPECT_EQ(f.app->lane_statuses[1], "Finished");
}

TEST(EndOfRun, AStoppedRunSaysStoppedOnEveryLaneThatRan) {
    Fixture f;
    std::latch sent(1);
    f.script([&](const run::EventSender& tx, const run::StopFlag& stop) {
        tx.send(ev::Progress{1, 1, 2});
        tx.send(ev::CommandFailed{});
        tx.send(ev::CommandFailed{});
        sent.count_down();
        // The script ends only when the stop flag is set, so reaching the end of the run proves
        // that the stop request got through to the engine.
        while (!run::stopped(stop)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    f.app->destinations_text = "127.0.0.1";
    ASSERT_TRUE(start_run(*f.app, Operation::Trace, f.ctx).ok());
    sent.wait();
    auto tray = std::make_shared<test::TestTray>();
    // The request comes in as a queued tray action, which the frame loop picks up while
    // `run_to_end` drives it. The test does not set the stop flag itself.
    tray->queue = {TrayAction::StopTrace};
    f.app->service.tray_icon = tray;
    ASSERT_TRUE(f.run_to_end());
    // Lane 0 had no progress and reads just "Stopped", lane 1 keeps its count, and a disabled lane
    // is not renamed because it did not run.
    EXPECT_EQ(f.app->lane_statuses, (std::array<std::string, 3>{
                                        "Stopped", "Stopped — 1/2 traces processed", "Disabled"}));
    EXPECT_GE(f.ctx->repaints.load(), 1) << "the worker wakes the loop at the end";
    const auto report = f.dir.path() / "reports" / "unknown-source 127.0.0.1.txt";
    // A trace puts its outcome and the number of failed commands before the saved path, and a
    // stopped run still saves its report.
    EXPECT_EQ(f.app->main_status, "Stopped (2 command errors/skips). Saved: " + report.string());
}
