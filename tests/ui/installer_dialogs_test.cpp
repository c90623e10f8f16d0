/*
 * Drives the update dialog and the tool dialog through the same state the program uses. Flags in
 * `app_->service` decide which dialog is drawn; drawing returns where its buttons are, and the
 * tests click the middle of those rectangles. A confirmed download runs in the background, and its
 * result reaches `main_status` only through shell::update, so tests that start one wait for it
 * before they end.
 */
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/desktop_app.hpp"
#include "imgui_harness.hpp"
#include "shell/frame_loop.hpp"
#include "shell/startup.hpp"
#include "support/test_context.hpp"
#include "support/test_support.hpp"
#include "ui/installer_dialogs.hpp"

using namespace orlavin;
using test::ImGuiHarness;
using test::TestContext;

// The account service of the ui suite is a closed local port, and the package tools here refuse
// every call, so whatever a button starts fails at once and reaches nothing.

namespace {

class InstallerDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = shell::create_app(ctx_, dir_.path() / "settings");
        const std::filesystem::path refuse = dir_.path() / "refuse";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // before anything can run it.
        std::ofstream(refuse) << "#!/bin/sh\necho \"refused $*\" >&2\nexit 97\n";
        // The script is called as a program, so it needs the execute permission.
        std::filesystem::permissions(refuse, std::filesystem::perms::owner_all);
        app_->service.package_tools = {refuse.string(), refuse.string(), refuse.string(),
                                       refuse.string()};
    }

    // Two frames of the dialogs (an auto-sized window is measured in its first); where their
    // buttons were in the second.
    ui::DialogButtons frame() {
        ui::DialogButtons buttons;
        for (int i = 0; i < 2; ++i) {
            ui_.frame([&] { buttons = ui::draw_installer_dialogs(*app_, ctx_); });
        }
        return buttons;
    }

    // Takes the corners that frame() returned, so the dialog must not have moved or changed since.
    // The harness draws the dialogs three times here: to hover, to press and to release.
    void click(ImVec2 min, ImVec2 max) {
        const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
        ui_.click(centre, [&] { ui::draw_installer_dialogs(*app_, ctx_); });
    }

    // A dialog that was not drawn leaves the rectangle without width.
    static bool shown(const ui::DialogButtons& b) { return b.confirm_max.x > b.confirm_min.x; }

    // Frames of the loop until the download's result has been applied.
    bool until_download_done() {
        // The busy flag is cleared while shell::update runs on this thread, so merely waiting
        // without calling it would not end.
        return test::wait_until([&] {
            shell::update(*app_, ctx_);
            return !app_->service.installer_download_busy;
        });
    }

    // ImGui still finds a window by name after it has closed, so being found is not enough.
    static bool popup_open(const char* title) {
        ImGuiWindow* window = ImGui::FindWindowByName(title);
        return window != nullptr && window->Active;
    }

    // Members are destroyed in reverse order, so the app goes before the directory that holds its
    // settings and tools.
    test::TempDir dir_;
    std::shared_ptr<TestContext> ctx_ = std::make_shared<TestContext>();
    std::unique_ptr<app::DesktopApp> app_;
    ImGuiHarness ui_;
};

} // namespace

TEST_F(InstallerDialogs, NothingIsShownWithoutAFlag) {
    EXPECT_FALSE(shown(frame()));
    EXPECT_FALSE(popup_open("Orlavin update"));
}

TEST_F(InstallerDialogs, CancelClosesTheUpdateDialogAndStartsNothing) {
    app_->service.available_update = app::UpdateInfo{{1, 9, 0}, "orlavin_1.9.0_amd64.deb", ""};
    const ui::DialogButtons buttons = frame();
    ASSERT_TRUE(shown(buttons));
    EXPECT_TRUE(popup_open("Orlavin update"));
    click(buttons.cancel_min, buttons.cancel_max);
    // Cancel drops the offer itself, which is why the dialog stays away in the frames below.
    EXPECT_FALSE(app_->service.available_update.has_value());
    EXPECT_FALSE(app_->service.installer_download_busy);
    EXPECT_FALSE(shown(frame()));
}

TEST_F(InstallerDialogs, UpdateStartsTheDownloadOfTheOfferedVersion) {
    app_->service.available_update =
        app::UpdateInfo{{1, 9, 0}, "orlavin_1.9.0_amd64.deb", std::string(64, 'a')};
    const ui::DialogButtons buttons = frame();
    click(buttons.confirm_min, buttons.confirm_max);
    EXPECT_TRUE(app_->service.installer_download_busy);
    EXPECT_EQ(app_->service.update_status, "Downloading update\xE2\x80\xA6");
    // Confirming uses up the offer at once, before the download has ended, so the dialog cannot
    // start it twice.
    EXPECT_FALSE(app_->service.available_update.has_value());
    EXPECT_FALSE(shown(frame()));
    ASSERT_TRUE(until_download_done());
    EXPECT_EQ(app_->main_status, "The official download did not return an installer.");
}

TEST_F(InstallerDialogs, TheToolDialogDownloadsOnceAndSaysSoWhileItRuns) {
    app_->service.npcap_dialog_open = true;
    ui::DialogButtons buttons = frame();
    ASSERT_TRUE(popup_open("Install Npcap"));
    // Measured while no download runs, to tell the two button texts apart by width further down.
    const float idle_width = buttons.confirm_max.x - buttons.confirm_min.x;
    click(buttons.confirm_min, buttons.confirm_max);
    EXPECT_FALSE(app_->service.npcap_dialog_open);
    EXPECT_TRUE(app_->service.installer_download_busy);
    EXPECT_EQ(app_->service.update_status, "Downloading verified Npcap installer\xE2\x80\xA6");

    // Opened again while the download runs: the button is the wider "Downloading…" one and
    // does nothing.
    app_->service.npcap_dialog_open = true;
    buttons = frame();
    EXPECT_GT(buttons.confirm_max.x - buttons.confirm_min.x, idle_width);
    // A marker text: a second start would write the same "Downloading" status again, and the check
    // below could not see it.
    app_->service.update_status = "unchanged";
    click(buttons.confirm_min, buttons.confirm_max);
    // Confirm closes the dialog when it works, so the flag still being set shows that the click
    // was ignored.
    EXPECT_TRUE(app_->service.npcap_dialog_open);
    EXPECT_EQ(app_->service.update_status, "unchanged");

    ASSERT_TRUE(until_download_done());
    // rfind from position 0 tests only for the prefix, because the reason after the colon depends
    // on how the tool failed.
    EXPECT_EQ(app_->main_status.rfind("The TCP traceroute package could not be downloaded: ", 0),
              0u)
        << app_->main_status;
}

TEST_F(InstallerDialogs, TheToolDialogComesFirstAndTheUpdateWaits) {
    app_->service.npcap_dialog_open = true;
    app_->service.available_update = app::UpdateInfo{{2, 0, 0}, "orlavin_2.0.0_amd64.deb", ""};
    ui::DialogButtons buttons = frame();
    EXPECT_TRUE(popup_open("Install Npcap"));
    EXPECT_FALSE(popup_open("Orlavin update"));
    click(buttons.cancel_min, buttons.cancel_max);
    EXPECT_FALSE(app_->service.npcap_dialog_open);
    // Cancelling the tool dialog clears only its own flag; the offer is kept and its dialog
    // appears in the next frames.
    EXPECT_TRUE(app_->service.available_update.has_value());
    frame();
    EXPECT_TRUE(popup_open("Orlavin update"));
}
