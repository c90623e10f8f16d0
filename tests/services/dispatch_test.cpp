#include <algorithm>
#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "app/service_state.hpp"
#include "services/desk.hpp"
#include "services/loop_thread.hpp"

using namespace orlavin;
using app::Json;
using namespace std::chrono_literals;

TEST(DispatchToDesktop, AReplyComesBackUnchangedAndTheLoopIsWoken) {
    auto [tx, rx] = platform::make_channel<app::DesktopRequest>(app::desktop_request_capacity);
    auto ctx = std::make_shared<test::TestContext>();
    std::jthread gui([&rx] {
        for (const char* answer : {"", "No report supplied."}) {
            std::optional<app::DesktopRequest> request = rx.recv();
            ASSERT_TRUE(request.has_value());
            EXPECT_GT(request->deadline, app::Clock::now());
            EXPECT_LE(request->deadline, app::Clock::now() + app::desktop_request_timeout);
            if (*answer) {
                request->reply.send(platform::fail(answer));
            } else {
                request->reply.send(Json{{"action", request->action}, {"params", request->params}});
            }
        }
    });
    app::DesktopReply json = app::dispatch_to_desktop(tx, "state", Json{{"a", 1}}, ctx);
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(*json, (Json{{"action", "state"}, {"params", {{"a", 1}}}}));
    app::DesktopReply error = app::dispatch_to_desktop(tx, "import", nullptr, ctx);
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(error.error(), "No report supplied.");
    EXPECT_EQ(ctx->repaints.load(), 2) << "every send wakes the GUI loop";
}

TEST(DispatchToDesktop, AClosedChannelOrADroppedRequestIsBusyAtOnce) {
    {
        auto [tx, rx] = platform::make_channel<app::DesktopRequest>(1);
        rx = {};
        app::DesktopReply reply = app::dispatch_to_desktop(tx, "state", nullptr, nullptr);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), "Desktop is busy.");
    }
    auto [tx, rx] = platform::make_channel<app::DesktopRequest>(1);
    std::jthread gui([&rx] { rx.recv(); }); // takes the request and drops it unanswered
    const auto started = app::Clock::now();
    app::DesktopReply reply = app::dispatch_to_desktop(tx, "state", nullptr, nullptr, 60s);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "Desktop is busy.");
    EXPECT_LT(app::Clock::now() - started, 60s) << "the wait ended with the dropped request";
}

TEST(DispatchToDesktop, AFrozenGuiIsBusyAndLaterDropsTheRequestUnexecuted) {
    test::Desk desk;
    shell::update(*desk.app, desk.ctx);
    // The GUI runs no frame while the sender waits.
    app::DesktopReply reply = app::dispatch_to_desktop(
        desk.app->service.request_sender, "update_settings", {{"enabled", false}}, desk.ctx, 50ms);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "Desktop is busy.");
    ASSERT_EQ(desk.app->service.request_receiver.size(), 1u);
    shell::update(*desk.app, desk.ctx);
    EXPECT_EQ(desk.app->service.request_receiver.size(), 0u);
    EXPECT_TRUE(desk.app->service.check_updates) << "the late request was not executed";
}

TEST(DispatchToDesktop, SixtyFourSendersAgainstARunningFrameLoopAllGetTheirReplies) {
    constexpr int senders = 64;
    constexpr int requests_each = 8;
    std::atomic<std::size_t> most_queued{0};
    auto note_queue = [&](std::size_t queued) {
        std::size_t seen = most_queued.load();
        while (queued > seen && !most_queued.compare_exchange_weak(seen, queued)) {
        }
    };
    test::TempDir dir;
    test::LoopThread loop(
        dir.path(), [&](app::DesktopApp& app) { note_queue(app.service.request_receiver.size()); });
    std::atomic<int> answered{0};
    std::atomic<int> late{0};
    std::vector<std::string> failures(senders);
    std::latch go(senders);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < senders; ++t) {
            threads.emplace_back([&, t, sender = loop.sender] {
                go.arrive_and_wait();
                for (int i = 0; i < requests_each; ++i) {
                    const auto sent = app::Clock::now();
                    const bool stateful = (t + i) % 2 == 0;
                    app::DesktopReply reply =
                        app::dispatch_to_desktop(sender, stateful ? "state" : "remote_finish",
                                                 stateful ? Json(nullptr) : Json("job"), loop.ctx);
                    if (app::Clock::now() > sent + app::desktop_request_timeout) {
                        ++late;
                    }
                    if (!reply.ok()) {
                        failures[t] = reply.error();
                    } else if (stateful ? reply->is_object() : reply->is_null()) {
                        ++answered;
                    }
                }
            });
        }
        // The channel is also watched from outside the loop while the senders push.
        std::jthread watcher([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                note_queue(loop.app->service.request_receiver.size());
                std::this_thread::yield();
            }
        });
        for (auto& thread : threads) {
            thread.join();
        }
    }
    for (int t = 0; t < senders; ++t) {
        EXPECT_EQ(failures[t], "") << "sender " << t;
    }
    EXPECT_EQ(answered.load(), senders * requests_each);
    EXPECT_EQ(late.load(), 0);
    EXPECT_LE(most_queued.load(), app::desktop_request_capacity);
    RecordProperty("most_queued", static_cast<int>(most_queued.load()));
}
