// Remote Access in the running program: a scripted account service offers jobs, the desktop's
// frame loop runs them with the real engine, and the session worker reports them back. The
// loop, its runs, the worker and the service all live in a network namespace with only a
// loopback, so a ping run finds no gateway to ping.

#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "remote/remote.hpp"
#include "services/loop_thread.hpp"
#include "support/https_service.hpp"
#include "support/netns.hpp"

using namespace orlavin;
using app::Json;
using namespace std::chrono_literals;
using test::ScriptedReply;

namespace {

using SteadyClock = std::chrono::steady_clock;

// The worker's time, running ten times as fast as the steady clock: its pauses of 2 s, 5 s
// and 10 s pass in a tenth of that, in the same order and proportions.
class FastClock final : public remote::WorkerClock {
public:
    static constexpr int speed = 10;

    SteadyClock::time_point now() override { return at(SteadyClock::now()); }
    void sleep_for(std::chrono::milliseconds duration) override {
        // In microseconds: the last slice of a pause is often a few milliseconds only.
        std::this_thread::sleep_for(std::chrono::microseconds(duration) / speed);
        std::lock_guard lock(mutex_);
        slept_ += duration;
    }
    // The worker's time at a steady-clock instant.
    SteadyClock::time_point at(SteadyClock::time_point instant) const {
        return start_ + (instant - start_) * speed;
    }
    std::chrono::milliseconds slept() {
        std::lock_guard lock(mutex_);
        return slept_;
    }

private:
    const SteadyClock::time_point start_ = SteadyClock::now();
    std::mutex mutex_;
    std::chrono::milliseconds slept_{0};
};

std::string path(const std::string& name) {
    return "/api/device/" + name;
}

Json body_of(const test::RecordedRequest& request) {
    return Json::parse(request.body);
}

// The desktop as a program with stored device credentials and an account service of the
// test's own: Remote Access starts with the first frame, as at a normal start.
class RemoteDesktop {
public:
    RemoteDesktop(std::string origin, std::optional<std::string> ca_bundle,
                  const std::filesystem::path& folder)
        : folder_(folder) {
        std::ofstream(folder / "machine-id") << "00112233445566778899aabbccddeeff\n";
        auto env = std::make_shared<remote::RemoteEnvironment>();
        env->service = remote::account_service_at(std::move(origin), std::move(ca_bundle));
        env->keys.secret_file = folder / "state" / "account-key";
        env->keys.machine_id_file = folder / "machine-id";
        env->keys.uid = 4242;
        env->clock = clock;
        env_ = std::move(env);
    }

    // Starts the frame loop on a thread of its own (inside `ns` when given).
    void start(const test::NetNamespace* ns = nullptr) {
        auto make = [this] {
            loop = std::make_unique<test::LoopThread>(
                folder_ / "settings", [this](app::DesktopApp& app) { before_frame(app); },
                std::vector<std::string>{"orlavin"});
        };
        if (ns) {
            ASSERT_TRUE(ns->run(make));
        } else {
            make();
        }
    }

    app::DesktopReply ask(const std::string& action, const Json& params = nullptr) {
        return app::dispatch_to_desktop(loop->sender, action, params, loop->ctx);
    }
    Json state() {
        app::DesktopReply reply = ask("state");
        return reply.ok() ? *reply : Json();
    }

    std::shared_ptr<remote::RemoteSession> session() {
        std::lock_guard lock(mutex_);
        return session_;
    }

    std::filesystem::path reports() const { return folder_ / "reports"; }

    bool with_credentials = true;
    std::shared_ptr<FastClock> clock = std::make_shared<FastClock>();
    std::unique_ptr<test::LoopThread> loop;

private:
    void before_frame(app::DesktopApp& app) {
        if (!app.service.first_frame_done) {
            app.service.remote_environment = env_;
            if (with_credentials) {
                app.service.device_credentials = {{"token", "device-token"}};
            }
            app.service.check_updates = false;
            app.output_folder = reports().string();
            app.include_local_info = false;
            app.include_nslookup = false;
            app.public_info = false;
        }
        std::lock_guard lock(mutex_);
        session_ = app.service.remote_session;
    }

    std::filesystem::path folder_;
    std::shared_ptr<const remote::RemoteEnvironment> env_;
    std::mutex mutex_;
    std::shared_ptr<remote::RemoteSession> session_;
};

class RemoteJobs : public testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = test::netns_unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        // Every lookup a run makes stays on this machine; nothing listens on port 9.
        setenv("ORLAVIN_PUBLIC_IP_URL", "http://127.0.0.1:9/", 1);
        setenv("ORLAVIN_IPINFO_ORIGIN", "http://127.0.0.1:9", 1);
        ns = std::make_unique<test::NetNamespace>("remote");
        ASSERT_TRUE(ns->ok());
        ASSERT_TRUE(ns->run([this] { service = std::make_unique<test::FakeHttpsService>(); }));
        desktop = std::make_unique<RemoteDesktop>(service->origin(), service->ca_file().string(),
                                                  dir.path());
        service->always(path("connect"), {200, R"({"accounts": ["alice"]})"});
    }
    void TearDown() override {
        // The loop goes first: its session then stops and no longer reaches the service.
        desktop.reset();
        service.reset();
    }

    void offer(const Json& job) {
        service->reply(path("poll"), {200, Json{{"job", job}}.dump()});
        service->always(path("poll"), {200, R"({"poll_after_seconds": 60})"});
    }

    // Waits for the job's final post: the first whose status is not "running".
    std::optional<test::RecordedRequest> final_post(const std::string& id) {
        std::optional<test::RecordedRequest> found;
        test::wait_until(
            [&] {
                for (const auto& request : service->requests_to(path("jobs/" + id))) {
                    if (body_of(request)["status"] != "running") {
                        found = request;
                        return true;
                    }
                }
                return false;
            },
            60s);
        return found;
    }

    std::string saved_report() const {
        std::vector<std::string> names = test::names_in(desktop->reports());
        return names.size() == 1 ? test::read_file(desktop->reports() / names[0]) : "";
    }

    test::TempDir dir;
    std::unique_ptr<test::NetNamespace> ns;
    std::unique_ptr<test::FakeHttpsService> service;
    std::unique_ptr<RemoteDesktop> desktop;
};

Json ping_job(const std::string& id) {
    return {{"id", id}, {"options", {{"operation", "ping"}, {"destinations", "127.0.0.1"}}}};
}

TEST_F(RemoteJobs, APingJobReportsEveryBeatAndEndsStoppedWhenTheServiceCancelsIt) {
    offer(ping_job("job-1"));
    const std::string jobs = path("jobs/job-1");
    for (int beat = 0; beat < 5; ++beat) {
        service->reply(jobs, {200, "{}"});
    }
    service->reply(jobs, {200, R"({"cancel": true})"});
    service->always(jobs, {200, "{}"});
    desktop->start(ns.get());

    const std::optional<test::RecordedRequest> last = final_post("job-1");
    ASSERT_TRUE(last) << "requests so far: " << service->requests().size();
    const Json final_body = body_of(*last);
    EXPECT_EQ(final_body["status"], "stopped");
    EXPECT_EQ(final_body["filename"], "unknown-source 127.0.0.1.txt");
    const std::string report = saved_report();
    EXPECT_NE(report.find("127.0.0.1"), std::string::npos) << report;
    EXPECT_EQ(final_body["report"], report) << "the saved report goes up whole";
    EXPECT_EQ(final_body["state"]["operation"], "ping");

    const std::vector<test::RecordedRequest> posts = service->requests_to(jobs);
    ASSERT_GE(posts.size(), 7u) << "six progress posts up to the cancel, then the end";
    bool saw_samples = false;
    for (std::size_t i = 0; i < posts.size(); ++i) {
        EXPECT_EQ(posts[i].header("Authorization"), "Bearer device-token");
        const Json body = body_of(posts[i]);
        EXPECT_EQ(body["connection_id"].get<std::string>().size(), 64u);
        if (i > 0) {
            EXPECT_GE(desktop->clock->at(posts[i].received) -
                          desktop->clock->at(posts[i - 1].received),
                      2s)
                << "post " << i << " came before the beat";
        }
        if (i + 1 == posts.size()) {
            break;
        }
        EXPECT_EQ(body["status"], "running") << i;
        const Json& state = body["state"];
        std::vector<std::string> keys;
        for (const auto& [key, value] : state.items()) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"lane_status", "operation", "outputs", "ping",
                                                  "status"}))
            << "the reduced payload only";
        EXPECT_EQ(state["outputs"]["left"], "") << "a ping run's panes are sent as samples";
        EXPECT_EQ(state["outputs"]["right"], "");
        for (const Json& group : state["ping"]["left"]) {
            EXPECT_EQ(group["host"], "127.0.0.1");
            EXPECT_LE(group["samples"].size(), 20u);
            EXPECT_LE(group["text"].get<std::string>().size(), 300u);
            saw_samples = saw_samples || !group["samples"].empty();
        }
    }
    EXPECT_TRUE(saw_samples) << "the running ping's samples went up";

    // The job is done with: the next cycle polls and nothing more is posted for it.
    const std::size_t polls = service->requests_to(path("poll")).size();
    ASSERT_TRUE(service->wait_for_requests(path("poll"), polls + 1, 30s));
    EXPECT_EQ(service->requests_to(jobs).size(), posts.size());
    const Json state = desktop->state();
    EXPECT_EQ(state["running"], false);
    EXPECT_EQ(state["remote"]["connected"], true);
    EXPECT_EQ(state["remote"]["remote_accounts"], Json::array({"alice"}));
    EXPECT_EQ(state["remote"]["status"], "Connected to 127.0.0.1");
}

TEST_F(RemoteJobs, ATraceJobThatEndsByItselfIsReportedCompletedWithItsReport) {
    offer({{"id", "Trace-2"},
           {"options",
            {{"operation", "trace"},
             {"destinations", "127.0.0.1"},
             {"enable_tracert", true},
             {"enable_tracetcp", false}}}});
    service->always(path("jobs/Trace-2"), {200, "{}"});
    desktop->start(ns.get());

    const std::optional<test::RecordedRequest> last = final_post("Trace-2");
    ASSERT_TRUE(last);
    const Json body = body_of(*last);
    EXPECT_EQ(body["status"], "completed");
    EXPECT_EQ(body["state"]["operation"], "trace");
    const std::string report = saved_report();
    ASSERT_NE(report.find("127.0.0.1"), std::string::npos) << report;
    EXPECT_EQ(body["report"], report);
    EXPECT_NE(body["state"]["outputs"]["left"], "") << "a trace's transcript goes up";
}

TEST_F(RemoteJobs, NotFoundOnAProgressPostStopsTheRunAndTheNextCycleConnectsAgain) {
    offer(ping_job("job-404"));
    service->always(path("jobs/job-404"), {404, R"({"error": "no such job"})"});
    desktop->start(ns.get());

    ASSERT_TRUE(service->wait_for_requests(path("jobs/job-404"), 1, 30s));
    ASSERT_TRUE(service->wait_for_requests(path("connect"), 2, 30s)) << "connects again";
    ASSERT_TRUE(test::wait_until([&] { return desktop->state()["running"] == false; }, 30s))
        << "the desktop run was stopped";
    const Json state = desktop->state();
    EXPECT_EQ(state["stopped"], true);
    EXPECT_TRUE(state["lane_status"]["left"].get<std::string>().starts_with("Stopped"))
        << state["lane_status"];
    // After connecting again the worker polls; the stopped job is not reported further.
    const std::size_t polls = service->requests_to(path("poll")).size();
    ASSERT_TRUE(service->wait_for_requests(path("poll"), polls + 1, 30s));
    EXPECT_EQ(service->requests_to(path("jobs/job-404")).size(), 1u);
}

TEST_F(RemoteJobs, UnauthorizedEndsTheWorkerWithItsStatusTextAndStopsTheJob) {
    offer(ping_job("job-401"));
    service->always(path("jobs/job-401"), {401, "{}"});
    desktop->start(ns.get());

    ASSERT_TRUE(service->wait_for_requests(path("jobs/job-401"), 1, 30s));
    ASSERT_TRUE(test::wait_until(
        [&] {
            auto session = desktop->session();
            return session && session->ended();
        },
        30s))
        << "the worker ended";
    ASSERT_TRUE(test::wait_until([&] { return desktop->state()["running"] == false; }, 30s));
    const Json remote = desktop->state()["remote"];
    EXPECT_EQ(remote["status"], "127.0.0.1 returned HTTP 401.");
    EXPECT_EQ(remote["connected"], false);
    EXPECT_EQ(service->requests_to(path("connect")).size(), 1u) << "no new connect after 401";
    EXPECT_EQ(service->requests_to(path("jobs/job-401")).size(), 1u);
}

} // namespace

// Without any account service to reach, the program starts as usual and its frames keep
// coming while the worker retries; the GUI answers at once throughout.
TEST(RemoteAccessOffline, TheProgramStartsShowsTheHostAndKeepsAnsweringWhileTheWorkerRetries) {
    test::TempDir dir;
    {
        RemoteDesktop unregistered("https://127.0.0.1:" + std::to_string(test::closed_local_port()),
                                   std::nullopt, dir.path());
        unregistered.with_credentials = false;
        unregistered.start();
        const Json remote = unregistered.state()["remote"];
        EXPECT_EQ(remote["status"], "Not connected to 127.0.0.1");
        EXPECT_EQ(remote["connected"], false);
        EXPECT_EQ(unregistered.session(), nullptr);
    }
    RemoteDesktop desktop("https://127.0.0.1:" + std::to_string(test::closed_local_port()),
                          std::nullopt, dir.path());
    desktop.start();
    // Three failed attempts, each followed by the 5 s pause of the worker's time.
    ASSERT_TRUE(test::wait_until([&] { return desktop.clock->slept() >= 15s; }, 30s));
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        app::DesktopReply reply = desktop.ask("state");
        ASSERT_TRUE(reply.ok()) << reply.error();
        const Json& remote = (*reply)["remote"];
        EXPECT_EQ(remote["connected"], false);
        EXPECT_TRUE(
            remote["status"].get<std::string>().starts_with("Could not connect to 127.0.0.1"))
            << remote["status"];
        ++answered;
    }
    EXPECT_EQ(answered, 20);
    auto session = desktop.session();
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->ended()) << "an unreachable service is retried, not given up";
}
