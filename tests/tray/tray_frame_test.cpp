// The tray icon in the frame loop: its queued events become one action per frame, a double
// click brings back a window hidden by closing it, and hiding keeps the first position.

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "app/window_state.hpp"
#include "shell/startup.hpp"
#include "support/test_context.hpp"
#include "tray/tray.hpp"

namespace orlavin::tray {
namespace {

using namespace std::chrono_literals;

// An app with a test window context and a tray icon that has no item on the bus. The handler holds
// its own reference to the context, and each queued event requests a repaint from it.
struct Desktop {
    test::TempDir dir;
    std::shared_ptr<test::TestContext> ctx = std::make_shared<test::TestContext>();
    std::unique_ptr<app::DesktopApp> app = shell::create_app(ctx, dir.path());
    std::shared_ptr<TrayEvents> events =
        install_tray_handlers([ctx = ctx] { ctx->request_repaint(); });
    std::shared_ptr<TrayIcon> icon =
        std::make_shared<TrayIcon>(events, next_icon_id(), next_menu_ids(), nullptr);

    Desktop() {
        shell::update(*app, ctx); // the first frame: no tray in the settings
        app->service.tray_icon = icon;
    }
    // Queues one left press at a time chosen by the test, with a double-click limit of 400 ms.
    void activate(std::chrono::steady_clock::time_point at) {
        TrayEvent event;
        event.icon = icon->icon();
        event.event.kind = platform::StatusItemEventKind::Activate;
        event.event.at = at;
        event.event.double_click_time = 400ms;
        events->on_tray_event(event);
    }
};

TEST(TrayInFrameLoop, ClosingHidesAndADoubleClickBringsTheWindowBack) {
    Desktop d;
    // The close request is handled in the next update, which hides the window instead of ending
    // the app.
    d.ctx->close_pending = true;
    shell::update(*d.app, d.ctx);
    ASSERT_FALSE(d.ctx->visible);
    ASSERT_TRUE(d.app->service.hidden_to_tray);

    const auto t = std::chrono::steady_clock::now();
    const int repaints = d.ctx->repaints;
    d.activate(t);
    EXPECT_EQ(d.ctx->repaints, repaints + 1) << "a click wakes the loop of a hidden window";
    shell::update(*d.app, d.ctx);
    EXPECT_FALSE(d.ctx->visible) << "a single click does nothing";
    shell::update(*d.app, d.ctx);
    EXPECT_FALSE(d.ctx->visible);

    // A full second after the first press is beyond the 400 ms limit, so this press starts a new
    // pair; the one 150 ms later completes it. Each update handles one press, so the window
    // returns on the second.
    d.activate(t + 1s);
    d.activate(t + 1s + 150ms);
    shell::update(*d.app, d.ctx);
    EXPECT_FALSE(d.ctx->visible) << "the first press of the double click";
    shell::update(*d.app, d.ctx);
    EXPECT_TRUE(d.ctx->visible);
    EXPECT_FALSE(d.app->service.hidden_to_tray);
    // The window comes back where it was before hiding.
    EXPECT_EQ(d.ctx->position, (std::array<float, 2>{240, 120}));
}

TEST(TrayInFrameLoop, TwoMenuClicksBeforeAFrameArePerformedOnTwoFrames) {
    Desktop d;
    app::hide_to_tray(*d.app, *d.ctx);
    d.events->on_menu_event(MenuEvent{d.icon->menu_ids().open});
    d.events->on_menu_event(MenuEvent{d.icon->menu_ids().exit});
    shell::update(*d.app, d.ctx);
    EXPECT_TRUE(d.ctx->visible);
    // Exit is still queued: a frame performs one action, so opening and closing do not fall
    // together.
    EXPECT_EQ(d.ctx->closes, 0);
    shell::update(*d.app, d.ctx);
    EXPECT_EQ(d.ctx->closes, 1) << "Exit on the next frame";
    EXPECT_TRUE(d.app->service.exiting);
}

TEST(TrayInFrameLoop, HidingTwiceKeepsThePositionOfTheFirst) {
    Desktop d;
    d.ctx->position = std::array<float, 2>{300, 200};
    app::hide_to_tray(*d.app, *d.ctx);
    // Hidden windows report wherever the shell parked them.
    d.ctx->position = std::array<float, 2>{-30000, -30000};
    // Already hidden, so the saved {300, 200} must not be replaced by the parked position;
    // otherwise the window would come back off the screen.
    app::hide_to_tray(*d.app, *d.ctx);
    d.ctx->close_pending = true;
    shell::update(*d.app, d.ctx); // closing a hidden window hides nothing again
    EXPECT_EQ(d.app->service.saved_window_position, (std::array<float, 2>{300, 200}));
    // Opening from the menu restores the position saved by the first hide.
    d.events->on_menu_event(MenuEvent{d.icon->menu_ids().open});
    shell::update(*d.app, d.ctx);
    EXPECT_TRUE(d.ctx->visible);
    EXPECT_EQ(d.ctx->position, (std::array<float, 2>{300, 200}));
}

TEST(TrayInFrameLoop, AnUnknownPositionIsSavedAsTheDefault) {
    Desktop d;
    // With no position reported there is nothing to save, so hiding stores {100, 100} for the
    // later return.
    d.ctx->position.reset();
    app::hide_to_tray(*d.app, *d.ctx);
    EXPECT_EQ(d.app->service.saved_window_position, (std::array<float, 2>{100, 100}));
}

} // namespace
} // namespace orlavin::tray
