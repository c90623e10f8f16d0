/*
 * Feeds events by hand into the queues behind the tray icon and checks what polling makes of them,
 * with no bus or desktop involved. Menu and icon events enter through the shared TrayEvents
 * object, and each poll_tray_events() call takes one event and gives an action or nothing. Press
 * times are written into the events, so double-click limits are tested to the millisecond without
 * sleeping. Further tests cover queueing from several threads, distinct ids and a logo that cannot
 * be decoded.
 */
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tray/tray.hpp"

namespace orlavin::tray {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = platform::StatusItemEventKind;

// The order of members matters: the handler behind `events` increments `wakes`, and `icon` is
// built from `events`. The handler keeps `this`, so a Fixture must stay where it was made. The
// null is the item on the bus, which polling does without.
struct Fixture {
    std::atomic<int> wakes{0};
    std::shared_ptr<TrayEvents> events = install_tray_handlers([this] { ++wakes; });
    TrayIcon icon{events, next_icon_id(), next_menu_ids(), nullptr};
};

// Builds a press as the desktop would report it, with its time and the double-click setting
// carried in the event itself.
TrayEvent on_icon(IconId icon, Kind kind, Clock::time_point at,
                  std::chrono::milliseconds double_click_time = 400ms) {
    TrayEvent event;
    event.icon = icon;
    event.event.kind = kind;
    event.event.at = at;
    event.event.double_click_time = double_click_time;
    return event;
}

TEST(TrayPoll, MenuItemsGiveTheirActions) {
    Fixture f;
    const TrayMenuIds older = next_menu_ids(); // the items of an icon switched off since
    const TrayMenuIds& ids = f.icon.menu_ids();
    struct Case {
        MenuId id;
        std::optional<TrayAction> action;
    };
    const Case cases[] = {
        {ids.open, TrayAction::Open}, {ids.stop_trace, TrayAction::StopTrace},
        {ids.exit, TrayAction::Exit}, {older.open, std::nullopt},
        {older.exit, std::nullopt},   {0, std::nullopt},
    };
    // Each id is queued alone and polled twice. An id of another icon's menu, or 0, gives no
    // action but is still used up, so it cannot hold up later clicks.
    for (const Case& c : cases) {
        f.events->on_menu_event(MenuEvent{c.id});
        EXPECT_EQ(f.icon.poll_tray_events(), c.action) << "menu id " << c.id;
        EXPECT_EQ(f.icon.poll_tray_events(), std::nullopt);
    }
}

TEST(TrayPoll, TwoMenuClicksBeforeAFrameAreDoneOnTwoFrames) {
    Fixture f;
    f.events->on_menu_event(MenuEvent{f.icon.menu_ids().stop_trace});
    f.events->on_menu_event(MenuEvent{f.icon.menu_ids().exit});
    EXPECT_EQ(f.icon.poll_tray_events(), TrayAction::StopTrace);
    EXPECT_EQ(f.icon.poll_tray_events(), TrayAction::Exit);
    EXPECT_EQ(f.icon.poll_tray_events(), std::nullopt);
}

// The presses are queued first, yet Exit comes out first. The presses keep their order and their
// 50 ms distance, so the delay of one poll does not spoil the double click.
TEST(TrayPoll, MenuQueueIsTakenBeforeTheIconQueue) {
    Fixture f;
    const Clock::time_point t = Clock::now();
    f.events->on_tray_event(on_icon(f.icon.icon(), Kind::Activate, t));
    f.events->on_tray_event(on_icon(f.icon.icon(), Kind::Activate, t + 50ms));
    f.events->on_menu_event(MenuEvent{f.icon.menu_ids().exit});
    EXPECT_EQ(f.icon.poll_tray_events(), TrayAction::Exit);
    EXPECT_EQ(f.icon.poll_tray_events(), std::nullopt); // the first press
    EXPECT_EQ(f.icon.poll_tray_events(), TrayAction::Open);
}

TEST(TrayPoll, DoubleClickOpensAndNothingElseOnTheIconDoes) {
    // `after_start` is the time since the start of the case, not since the previous press.
    struct Press {
        Kind kind;
        std::chrono::milliseconds after_start;
        bool other_icon = false;
        std::chrono::milliseconds double_click_time = 400ms;
    };
    struct Case {
        // `actions` has one entry per press, since a press that gives nothing still takes a poll.
        const char* name;
        std::vector<Press> presses;
        std::vector<std::optional<TrayAction>> actions;
    };
    constexpr std::optional<TrayAction> none;
    constexpr std::optional<TrayAction> open = TrayAction::Open;
    // The limit is inclusive: 400 ms opens, 401 ms does not. A press that comes too late starts a
    // new pair, so 0, 900, 1000 opens at the third, 100 ms after the second. A double click uses
    // up both presses, so with 0, 100, 200 the third stands alone. A right click in between
    // forgets the first press.
    const Case cases[] = {
        {"single press", {{Kind::Activate, 0ms}}, {none}},
        {"double click", {{Kind::Activate, 0ms}, {Kind::Activate, 120ms}}, {none, open}},
        {"at the limit", {{Kind::Activate, 0ms}, {Kind::Activate, 400ms}}, {none, open}},
        {"too slow", {{Kind::Activate, 0ms}, {Kind::Activate, 401ms}}, {none, none}},
        {"slow, then quick",
         {{Kind::Activate, 0ms}, {Kind::Activate, 900ms}, {Kind::Activate, 1000ms}},
         {none, none, open}},
        {"three presses",
         {{Kind::Activate, 0ms}, {Kind::Activate, 100ms}, {Kind::Activate, 200ms}},
         {none, open, none}},
        {"right click between",
         {{Kind::Activate, 0ms}, {Kind::ContextMenu, 50ms}, {Kind::Activate, 100ms}},
         {none, none, none}},
        {"middle clicks",
         {{Kind::SecondaryActivate, 0ms}, {Kind::SecondaryActivate, 50ms}},
         {none, none}},
        {"scrolls", {{Kind::Scroll, 0ms}, {Kind::Scroll, 50ms}}, {none, none}},
        {"another icon's press",
         {{Kind::Activate, 0ms}, {Kind::Activate, 100ms, true}},
         {none, none}},
        {"the desktop's slower setting",
         {{Kind::Activate, 0ms, false, 1000ms}, {Kind::Activate, 700ms, false, 1000ms}},
         {none, open}},
    };
    for (const Case& c : cases) {
        Fixture f;
        const Clock::time_point start = Clock::now();
        // All presses are queued before the first poll, so the result can depend on the times in
        // the events but not on when they are polled.
        for (const Press& press : c.presses) {
            // An id that differs from this icon's; its press must not complete the pair begun on
            // this icon.
            const IconId icon = press.other_icon ? f.icon.icon() + 1000 : f.icon.icon();
            f.events->on_tray_event(
                on_icon(icon, press.kind, start + press.after_start, press.double_click_time));
        }
        for (std::size_t i = 0; i < c.actions.size(); ++i) {
            EXPECT_EQ(f.icon.poll_tray_events(), c.actions[i]) << c.name << ", event " << i;
        }
        EXPECT_EQ(f.icon.poll_tray_events(), std::nullopt) << c.name;
    }
}

TEST(TrayEvents, EveryEventFromAnyThreadIsQueuedAndWakesTheLoop) {
    Fixture f;
    constexpr int per_thread = 500;
    std::vector<std::thread> threads;
    // Threads 0 and 2 send menu clicks, 1 and 3 send scrolls, so both queues are filled by two
    // threads at once.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                if (t % 2 == 0) {
                    f.events->on_menu_event(MenuEvent{f.icon.menu_ids().open});
                } else {
                    f.events->on_tray_event(on_icon(f.icon.icon(), Kind::Scroll, Clock::now()));
                }
            }
        });
    }
    // After the joins no event is still on its way, so the counts below are final.
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Wakes are not merged: 4 * 500 events give 2000 of them.
    EXPECT_EQ(f.wakes, 4 * per_thread);
    int opens = 0;
    int others = 0;
    // One event per call: the 1000 menu events first, then the 1000 scrolls giving nothing.
    for (int i = 0; i < 4 * per_thread; ++i) {
        (f.icon.poll_tray_events() ? opens : others)++;
        // At the 1000th poll every result so far has to be an Open, which shows that no scroll was
        // taken while menu events were waiting.
        if (i == 2 * per_thread - 1) {
            EXPECT_EQ(opens, 2 * per_thread);
        }
    }
    EXPECT_EQ(opens, 2 * per_thread);
    EXPECT_EQ(others, 2 * per_thread);
    EXPECT_FALSE(f.events->take_menu_event());
    EXPECT_FALSE(f.events->take_tray_event());
}

TEST(TrayIds, EveryIconAndMenuItemGetsItsOwn) {
    const TrayMenuIds a = next_menu_ids();
    const TrayMenuIds b = next_menu_ids();
    const std::vector<MenuId> all = {a.open, a.stop_trace, a.exit, b.open, b.stop_trace, b.exit};
    // Compares each pair once: six ids give 15 pairs, within one menu and across the two.
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            EXPECT_NE(all[i], all[j]);
        }
    }
    EXPECT_NE(next_icon_id(), next_icon_id());
}

TEST(CreateTray, ALogoThatDoesNotDecodeIsReportedBeforeAnythingIsExported) {
    auto events = install_tray_handlers({});
    // One case is an empty logo, the other breaks off after ten bytes; both have to give the same
    // text.
    const unsigned char broken[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
    for (std::span<const unsigned char> logo :
         {std::span<const unsigned char>{}, std::span<const unsigned char>(broken)}) {
        // No loop is needed: the picture is checked first.
        platform::Result<std::unique_ptr<TrayIcon>> tray = create_tray(events, nullptr, logo);
        ASSERT_FALSE(tray.ok());
        EXPECT_EQ(tray.error(), "Invalid embedded tray icon");
    }
}

} // namespace
} // namespace orlavin::tray
