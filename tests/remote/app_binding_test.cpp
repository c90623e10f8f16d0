#include <gtest/gtest.h>

#include "remote/app_binding.hpp"
#include "remote_fixture.hpp"
#include "support/test_context.hpp"

namespace orlavin::remote {
namespace {

using namespace std::chrono_literals;

TEST(AppBinding, TheLinkReachesTheProgramsChannelsAndGuiHandle) {
    orlavin::test::TempDir dir;
    app::DesktopApp desktop;
    desktop.service = app::new_service_state(dir.path(), nullptr);
    auto ctx = std::make_shared<orlavin::test::TestContext>();
    std::vector<std::string> dispatched;
    auto link =
        app_desktop_link(desktop.service, ctx, [&](const std::string& action, const Json& params) {
            dispatched.push_back(action + " " + params.dump());
            return app::DesktopReply(Json{{"running", false}});
        });

    auto reply = link->dispatch("state", nullptr);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Json({{"running", false}}));
    EXPECT_EQ(dispatched, std::vector<std::string>{"state null"});

    link->send_device_key(Json({{"token", "t"}}), true);
    auto result = desktop.service.result_receiver.try_recv();
    ASSERT_TRUE(result);
    auto* key = std::get_if<app::results::DeviceKey>(&*result);
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(key->result);
    EXPECT_EQ(*key->result, Json({{"token", "t"}}));
    EXPECT_TRUE(key->copy_key);

    link->request_repaint();
    EXPECT_EQ(ctx->repaints, 1);
    link->set_clipboard_text("KEY");
    EXPECT_EQ(ctx->clipboard, "KEY");

    // Without a dispatcher the worker hears what a desktop that never answers would say.
    auto unbound = app_desktop_link(desktop.service, ctx, nullptr);
    auto busy = unbound->dispatch("state", nullptr);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "Desktop is busy.");
}

TEST(AppBinding, TheViewActsOnTheApplicationState) {
    test::RemoteTestBed bed;
    app::DesktopApp desktop;
    desktop.service = app::new_service_state(bed.settings_folder, nullptr);
    auto ctx = std::make_shared<orlavin::test::TestContext>();
    auto link = app_desktop_link(desktop.service, ctx, nullptr);
    RemoteAccess access = remote_access_of(desktop, link, bed.env);

    desktop.service.device_credentials = {{"token", "t"}, {"share_key", "SK"}};
    copy_device_key(access, "pc");
    EXPECT_EQ(ctx->clipboard, "SK");
    EXPECT_EQ(desktop.main_status, "Device key copied.");

    desktop.service.device_key_busy = true;
    EXPECT_EQ(disable_remote_access(access).error(), "Wait for device registration to finish.");
    desktop.service.device_key_busy = false;
    ASSERT_TRUE(disable_remote_access(access));
    // The unlink goes out on a thread of its own; the test ends only once it has arrived, so
    // the thread is not cut off half-way by the end of the process.
    ASSERT_TRUE(bed.service.wait_for_requests(bed.path("unlink"), 1));
    EXPECT_TRUE(desktop.service.device_credentials.is_null());
    EXPECT_EQ(desktop.service.remote_error, "Remote access disabled.");
    EXPECT_EQ(remote_status_snapshot(access).status, "Remote access disabled.");
    desktop.service.remote_error.clear();
    EXPECT_EQ(remote_status_snapshot(access).status, "Not connected to 127.0.0.1");
}

} // namespace
} // namespace orlavin::remote
