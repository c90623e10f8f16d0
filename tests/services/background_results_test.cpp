#include <fstream>

#include <gtest/gtest.h>

#include "services/desk.hpp"

using namespace orlavin;
using app::Json;
namespace results = app::results;

namespace {

struct Outcome {
    std::string update_status;
    std::string main_status;
    std::string remote_error;
    std::string clipboard;
};

Outcome outcome_of(const test::Desk& desk) {
    return {desk.app->service.update_status, desk.app->main_status, desk.app->service.remote_error,
            desk.ctx->clipboard};
}

} // namespace

TEST(BackgroundResults, EachResultSetsItsTextsAndClearsItsBusyFlag) {
    const std::string kept = "Ready";
    struct Case {
        const char* name;
        app::BackgroundResult result;
        Outcome expected;
    };
    const std::vector<Case> cases = {
        {"update check failed",
         results::UpdateCheck{platform::fail("offline")},
         {"Update check: offline", kept, "", ""}},
        {"no newer version",
         results::UpdateCheck{std::optional<app::UpdateInfo>{}},
         {"Latest version installed.", kept, "", ""}},
        {"a download failed",
         results::InstallerDownload{platform::fail("Digest mismatch."), true},
         {"Digest mismatch.", "Digest mismatch.", "", ""}},
        {"a key with its share key to copy",
         results::DeviceKey{Json{{"token", "t"}, {"share_key", "K-1"}}, true},
         {"", "Remote Access enabled. Device key copied.", "", "K-1"}},
        {"a key to copy without a share key",
         results::DeviceKey{Json{{"token", "t"}}, true},
         {"", kept, "", ""}},
        {"a key not to copy",
         results::DeviceKey{Json{{"token", "t"}, {"share_key", "K"}}, false},
         {"", kept, "", ""}},
        {"registration failed while copying",
         results::DeviceKey{platform::fail("Invalid registration response."), true},
         {"", "Could not enable Remote Access: Invalid registration response.",
          "Invalid registration response.", ""}},
        {"registration failed quietly",
         results::DeviceKey{platform::fail("x"), false},
         {"", kept, "x", ""}},
        {"the capture driver setup opened",
         results::NpcapLaunch{platform::Status()},
         {"Npcap setup opened.", "Npcap setup opened.", "", ""}},
        {"the capture driver setup failed",
         results::NpcapLaunch{platform::fail("pkexec failed.")},
         {"pkexec failed.", "pkexec failed.", "", ""}},
    };
    for (const Case& c : cases) {
        test::Desk desk;
        app::ServiceState& service = desk.app->service;
        desk.app->main_status = kept;
        service.remote_error = "stale";
        service.update_check_busy = service.installer_download_busy = service.device_key_busy =
            true;
        const bool device_key = std::holds_alternative<results::DeviceKey>(c.result);
        if (!device_key) {
            service.remote_error.clear();
        }
        services::apply_background_result(*desk.app, c.result, desk.ctx);
        const Outcome got = outcome_of(desk);
        EXPECT_EQ(got.update_status, c.expected.update_status) << c.name;
        EXPECT_EQ(got.main_status, c.expected.main_status) << c.name;
        EXPECT_EQ(got.remote_error, c.expected.remote_error) << c.name;
        EXPECT_EQ(got.clipboard, c.expected.clipboard) << c.name;
        if (std::holds_alternative<results::UpdateCheck>(c.result)) {
            EXPECT_FALSE(service.update_check_busy) << c.name;
        } else if (std::holds_alternative<results::InstallerDownload>(c.result)) {
            EXPECT_FALSE(service.installer_download_busy) << c.name;
        } else if (device_key) {
            EXPECT_FALSE(service.device_key_busy) << c.name;
            const auto& key = std::get<results::DeviceKey>(c.result).result;
            EXPECT_EQ(service.device_credentials, key.ok() ? *key : Json(nullptr)) << c.name;
        }
    }
}

TEST(BackgroundResults, AnUpdateIsKeptAndBringsAHiddenWindowBack) {
    test::Desk desk;
    desk.app->service.hidden_to_tray = true;
    desk.ctx->visible = false;
    desk.app->service.available_update = app::UpdateInfo{{1, 0, 0}, "old.deb", "aa"};
    services::apply_background_result(
        *desk.app,
        results::UpdateCheck{std::optional<app::UpdateInfo>{{{2, 10, 3}, "n.deb", "bb"}}},
        desk.ctx);
    ASSERT_TRUE(desk.app->service.available_update.has_value());
    EXPECT_EQ(desk.app->service.available_update->file_name, "n.deb") << "the newer replaces";
    EXPECT_EQ(desk.app->service.update_status, "Version 2.10.3 is available.");
    EXPECT_FALSE(desk.app->service.hidden_to_tray);
    EXPECT_TRUE(desk.ctx->visible);
    EXPECT_GE(desk.ctx->focuses, 1);
}

TEST(BackgroundResults, AVerifiedUpdateInstallerWaitsForLaunchAndTheWatchStarts) {
    test::Desk desk;
    services::apply_background_result(
        *desk.app, results::InstallerDownload{std::filesystem::path("/tmp/u.deb"), true}, desk.ctx);
    EXPECT_EQ(desk.app->service.installer_to_launch, std::filesystem::path("/tmp/u.deb"));
    EXPECT_EQ(desk.app->service.update_status, "");

    const auto before = app::Clock::now();
    services::apply_background_result(*desk.app, results::NpcapLaunch{platform::Status()},
                                      desk.ctx);
    ASSERT_TRUE(desk.app->service.npcap_watch_until.has_value());
    EXPECT_GE(*desk.app->service.npcap_watch_until, before + std::chrono::seconds(600));
}

TEST(ServiceStateAtStart, AnAccountFileThatCannotBeReadLeavesThePcUnregistered) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "settings");
    std::ofstream(dir.path() / "settings" / "account.bin") << "not protected by this user";
    auto ctx = std::make_shared<test::TestContext>();
    std::unique_ptr<app::DesktopApp> desk = shell::create_app(ctx, dir.path() / "settings");
    EXPECT_TRUE(desk->service.device_credentials.is_null());
    EXPECT_TRUE(desk->service.job_state_snapshot) << "the finished job's snapshot is installed";
    app::DesktopReply key = services::handle_desktop_request(*desk, "remote_key", nullptr, ctx);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error(), "Generate a device key in desktop Settings.");
}
