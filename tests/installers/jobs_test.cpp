/*
 * Checks the background jobs around the update check, the installer download and the capture tool
 * launch. Each test starts a job, lets its callback fulfil a promise and waits at most ten seconds
 * on the future, so a job that stays silent fails an assertion. The update check and the download
 * also share a busy flag and a status text with their caller, and a second start is refused while
 * that flag is set.
 */
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "installer_helpers.hpp"
#include "installers/installers.hpp"
#include "support/https_service.hpp"
#include "support/test_support.hpp"

using namespace orlavin::installers;
using namespace std::chrono_literals;
using orlavin::test::environment_for;
using orlavin::test::FakeHttpsService;
using orlavin::test::folder_entries;
using orlavin::test::TempDir;

namespace {} // namespace

TEST(Jobs, AnUpdateCheckRunsOnceAtATimeAndHandsBackOneResult) {
    FakeHttpsService service;
    // The 200 ms delay keeps the first check under way while the lines below look at the flag and
    // try a second start.
    service.reply("/downloads/SHA256.txt",
                  {200, std::string(64, 'd') + " orlavin_2.0.0_amd64.deb\n", 200ms, "text/plain"});
    bool busy = false;
    std::string status;
    std::promise<orlavin::platform::Result<std::optional<UpdateInfo>>> delivered;
    int calls = 0;
    ASSERT_TRUE(start_update_check({busy, status}, environment_for(service), [&](auto result) {
        // Counted before the promise is fulfilled, so the read of `calls` after future.get() comes
        // after this increment without a lock.
        ++calls;
        delivered.set_value(std::move(result));
    }));
    EXPECT_TRUE(busy);
    EXPECT_EQ(status, "Checking for updates\xE2\x80\xA6");
    // A second start while the first runs changes nothing and starts nothing.
    status = "kept";
    // FAIL() in the callback reports it if the refused start should call back after all.
    EXPECT_FALSE(
        start_update_check({busy, status}, environment_for(service), [](auto) { FAIL(); }));
    EXPECT_EQ(status, "kept");

    // The promise keeps its result, so taking the future this late works even if the callback has
    // already run.
    auto future = delivered.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto result = future.get();
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->version, (Version{2, 0, 0}));
    EXPECT_EQ(calls, 1);
    // The flag belongs to the caller, which clears it when the result arrives.
    EXPECT_TRUE(busy);
    EXPECT_EQ(service.requests_to("/downloads/SHA256.txt").size(), 1u);
}

TEST(Jobs, ADownloadSaysWhichKindItIsAndRefusesASecondStart) {
    struct Case {
        bool is_update;
        const char* status;
    } cases[] = {
        {true, "Downloading update\xE2\x80\xA6"},
        {false, "Downloading verified Npcap installer\xE2\x80\xA6"},
    };
    // A promise can be fulfilled only once and the flag stays set after a start, so each kind gets
    // fresh ones.
    for (const Case& c : cases) {
        TempDir dir;
        FakeHttpsService service;
        Environment env = environment_for(service);
        env.tools = orlavin::test::refusing_tools(dir.path());
        bool busy = false;
        std::string status;
        std::promise<std::pair<orlavin::platform::Result<std::filesystem::path>, bool>> delivered;
        // An update without a listing entry and a capture tool whose apt-get refuses: both
        // fail, which is all this test needs from them.
        ASSERT_TRUE(start_installer_download(
            {busy, status}, c.is_update, std::nullopt, dir.path() / "installers", env,
            [&](auto result, bool is_update) {
                delivered.set_value({std::move(result), is_update});
            }));
        EXPECT_TRUE(busy);
        EXPECT_EQ(status, c.status);
        EXPECT_FALSE(start_installer_download({busy, status}, c.is_update, std::nullopt, dir.path(),
                                              env, [](auto, bool) { FAIL(); }));
        auto future = delivered.get_future();
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        auto [result, is_update] = future.get();
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(is_update, c.is_update);
    }
}

TEST(Jobs, TheCaptureToolLaunchReportsOnItsThread) {
    TempDir dir;
    Environment env;
    env.tools = orlavin::test::refusing_tools(dir.path());
    // Nothing creates this file in the test's folder, so the launch has no program to run and must
    // report a failure.
    env.tools.pkexec = (dir.path() / "missing-pkexec").string();
    std::promise<orlavin::platform::Status> delivered;
    start_capture_tool_launch(
        dir.path() / "tcptraceroute_1_amd64.deb", env,
        [&](orlavin::platform::Status launched) { delivered.set_value(std::move(launched)); });
    auto future = delivered.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto launched = future.get();
    ASSERT_FALSE(launched.ok());
    EXPECT_EQ(launched.error(), "Installer launch was cancelled or failed.");
}
