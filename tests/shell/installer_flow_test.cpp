#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "app/desktop_app.hpp"
#include "platform/desktop_os.hpp"
#include "services/services.hpp"
#include "shell/frame_loop.hpp"
#include "shell/startup.hpp"
#include "support/test_context.hpp"

using namespace orlavin;
using namespace orlavin::shell;
using test::TestContext;

// The account service of these tests is a closed port on 127.0.0.1 (the suites' environment),
// so every check and download fails the way an unreachable service does.

namespace {

struct Started {
    std::shared_ptr<TestContext> ctx = std::make_shared<TestContext>();
    std::unique_ptr<app::DesktopApp> app;
};

Started start_in(const std::filesystem::path& folder, std::vector<std::string> args) {
    Started s;
    s.ctx->args = std::move(args);
    s.app = create_app(s.ctx, folder);
    return s;
}

// Runs frames until the job's result has been applied: it has asked for a frame and its busy
// flag is off again.
bool frames_until_done(Started& s, const bool& busy) {
    return test::wait_until([&] {
        update(*s.app, s.ctx);
        return !busy;
    });
}

} // namespace

TEST(InstallerFlow, TheFirstFrameChecksForUpdatesUnlessOfflineOrSwitchedOff) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* settings;
        bool checks;
    } cases[] = {
        {"online", {}, "{}", true},
        {"started with --offline", {"--offline"}, "{}", false},
        {"check_updates off", {}, R"({"check_updates":false})", false},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        std::ofstream(dir.path() / "settings.json") << c.settings;
        Started s = start_in(dir.path(), c.args);
        update(*s.app, s.ctx);
        app::ServiceState& service = s.app->service;
        if (!c.checks) {
            EXPECT_FALSE(service.update_check_busy) << c.name;
            EXPECT_EQ(service.update_status, "") << c.name;
            continue;
        }
        // A closed port refuses at once: the answer may already be applied in the same frame.
        if (service.update_check_busy) {
            EXPECT_EQ(service.update_status, "Checking for updates\xE2\x80\xA6");
        }
        ASSERT_TRUE(frames_until_done(s, service.update_check_busy));
        EXPECT_EQ(service.update_status, "Update check: Vesk update feed is unavailable.");
        EXPECT_GE(s.ctx->repaints.load(), 1);
    }
}

TEST(InstallerFlow, AFailedDownloadIsShownInBothStatusLines) {
    test::TempDir dir;
    Started s = start_in(dir.path(), {"--offline"});
    update(*s.app, s.ctx);
    app::ServiceState& service = s.app->service;
    service.available_update =
        app::UpdateInfo{{9, 0, 0}, "orlavin_9.0.0_amd64.deb", std::string(64, 'a')};
    services::start_installer_download(*s.app, s.ctx, true);
    EXPECT_EQ(service.update_status, "Downloading update\xE2\x80\xA6");
    ASSERT_TRUE(frames_until_done(s, service.installer_download_busy));
    EXPECT_EQ(service.update_status, "The official download did not return an installer.");
    EXPECT_EQ(s.app->main_status, "The official download did not return an installer.");
    EXPECT_FALSE(service.installer_to_launch.has_value());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "installers"));
}

TEST(InstallerFlow, AnUpdateForAProgramNotInstalledFromItsPackageIsRefusedAndTheProgramStays) {
    // This test executable belongs to no package, as a program built from source does not.
    test::TempDir dir;
    Started s = start_in(dir.path(), {"--offline"});
    update(*s.app, s.ctx);
    if (!std::filesystem::exists("/usr/bin/dpkg-query")) {
        GTEST_SKIP() << "dpkg-query is not installed";
    }
    s.app->service.installer_to_launch = dir.path() / "installers" / "orlavin_9.0.0_amd64.deb";
    update(*s.app, s.ctx);
    EXPECT_FALSE(s.app->service.installer_to_launch.has_value());
    EXPECT_EQ(s.app->service.update_status,
              "Install the Vesk preview with its setup program before applying an automatic "
              "update.");
    EXPECT_EQ(s.ctx->closes, 0);
    EXPECT_FALSE(s.app->service.exiting);
}

// The watch after the capture tool's installer: once the tool can open raw sockets the status
// bar's icon is drawn anew as present. The machine's tool is hidden and this executable's folder
// (where a tool beside the program is looked for first) replaced, both only for this test's
// thread, in a mount namespace of its own.
TEST(InstallerFlow, TheWatchSeesTheCaptureToolOnceItIsUsable) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a private mount namespace needs root";
    }
    const auto exe = platform::executable_path();
    ASSERT_TRUE(exe.ok()) << exe.error();
    test::TempDir dir;
    const std::filesystem::path beside = dir.path() / "beside";
    std::filesystem::create_directories(beside);
    std::string failure;
    std::thread([&] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            failure = "no private mount namespace";
            return;
        }
        // Not a regular file any more: the machine's tool does not count.
        if (std::filesystem::exists("/usr/bin/tcptraceroute") &&
            mount("/dev/null", "/usr/bin/tcptraceroute", nullptr, MS_BIND, nullptr) != 0) {
            failure = "the machine's tcptraceroute could not be hidden";
            return;
        }
        if (mount(beside.c_str(), exe->parent_path().c_str(), nullptr, MS_BIND, nullptr) != 0) {
            failure = "this executable's folder could not be replaced";
            return;
        }
        const struct Case {
            const char* name;
            bool tool_appears;
            std::chrono::seconds watch;
        } cases[] = {
            {"the tool becomes usable", true, std::chrono::seconds(600)},
            {"the watch runs out first", false, std::chrono::seconds(0)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::filesystem::remove(beside / "tcptraceroute");
            test::TempDir settings;
            Started s = start_in(settings.path(), {"--offline"});
            update(*s.app, s.ctx);
            app::ServiceState& service = s.app->service;
            ASSERT_FALSE(service.npcap_installed) << "no tool at the start";
            service.npcap_watch_until = app::Clock::now() + c.watch;
            // A probe or two before the tool is there changes nothing.
            const auto until = app::Clock::now() + std::chrono::milliseconds(1200);
            while (app::Clock::now() < until) {
                update(*s.app, s.ctx);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_FALSE(service.npcap_installed);
            EXPECT_EQ(service.npcap_watch_until.has_value(), c.tool_appears);
            if (!c.tool_appears) {
                continue;
            }
            std::ofstream(beside / "tcptraceroute") << "#!/bin/sh\n";
            std::filesystem::permissions(beside / "tcptraceroute",
                                         std::filesystem::perms::owner_all);
            EXPECT_TRUE(test::wait_until([&] {
                update(*s.app, s.ctx);
                return service.npcap_installed;
            }));
            EXPECT_EQ(s.app->main_status, "Npcap is installed.");
            EXPECT_FALSE(service.npcap_watch_until.has_value()) << "the watch has ended";
            EXPECT_EQ(s.app->ui_icons, nullptr) << "the icons are loaded anew as present";
        }
    }).join();
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}
