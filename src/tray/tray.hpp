#pragma once
// The tray icon as the frame loop sees it: the icon with its menu, the two event queues its
// handlers fill on the GLib loop thread, and at most one action taken from them per frame on the
// GUI thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include <glib.h>

#include "app/service_state.hpp"
#include "app/tray_icon.hpp"
#include "platform/gtk/status_notifier.hpp"
#include "platform/image.hpp"
#include "platform/result.hpp"

namespace orlavin::tray {

using TrayAction = app::TrayAction;

// Identifies one menu item of one tray icon; never reused within a run of the program.
using MenuId = std::uint64_t;
// Identifies one tray icon; a new one is made each time the tray is switched on.
using IconId = std::uint64_t;

// A click on a menu item.
struct MenuEvent {
    MenuId id = 0;
};

// A call of the tray host on the icon itself (a click, a scroll).
struct TrayEvent {
    IconId icon = 0;
    platform::StatusItemEvent event;
};

// The two queues the tray's handlers push into, each behind its own mutex. Handlers run on any
// thread; the take_ functions belong to the GUI thread.
class TrayEvents {
public:
    explicit TrayEvents(std::function<void()> wake);

    // Queue the event and wake the GUI loop, so that a hidden window still runs a frame.
    void on_menu_event(MenuEvent event);
    void on_tray_event(TrayEvent event);

    std::optional<MenuEvent> take_menu_event();
    std::optional<TrayEvent> take_tray_event();

private:
    std::function<void()> wake_;
    std::mutex menu_mutex_;
    std::deque<MenuEvent> menu_;
    std::mutex tray_mutex_;
    std::deque<TrayEvent> tray_;
};

// Made once at start, before any tray icon; `wake` asks the GUI loop for a frame from any thread.
std::shared_ptr<TrayEvents> install_tray_handlers(std::function<void()> wake);

// The identifiers of the menu items, in menu order.
struct TrayMenuIds {
    MenuId open = 0;
    MenuId stop_trace = 0;
    MenuId exit = 0;
};

// Whether an Activate at `at` makes a double click with the one before it (none: the first).
bool completes_double_click(std::optional<std::chrono::steady_clock::time_point> previous,
                            std::chrono::steady_clock::time_point at,
                            std::chrono::milliseconds double_click_time);

// The tray icon with its menu; dropping it removes the icon from the tray.
class TrayIcon final : public app::TrayIcon {
public:
    // `item` may be absent (an icon nobody shows), which tests use to drive the queues alone.
    TrayIcon(std::shared_ptr<TrayEvents> events, IconId icon, TrayMenuIds ids,
             std::unique_ptr<platform::StatusNotifierItem> item);

    // GUI thread: at most one queued event turned into an action, menu events first.
    std::optional<TrayAction> poll_tray_events();
    std::optional<TrayAction> poll() override { return poll_tray_events(); }

    IconId icon() const { return icon_; }
    const TrayMenuIds& menu_ids() const { return ids_; }
    // The D-Bus item, when there is one.
    const platform::StatusNotifierItem* item() const { return item_.get(); }

private:
    std::shared_ptr<TrayEvents> events_;
    IconId icon_;
    TrayMenuIds ids_;
    std::optional<std::chrono::steady_clock::time_point> last_activate_;
    std::unique_ptr<platform::StatusNotifierItem> item_;
};

// Fresh identifiers for one more tray icon and its menu.
IconId next_icon_id();
TrayMenuIds next_menu_ids();

// The tray's pixels: the logo resized with the Lanczos-3 filter to `pixels` square, as ARGB32 in
// network byte order.
platform::Result<platform::StatusIcon> tray_icon_pixels(const platform::Image& logo, int pixels);

// Puts the icon with the menu "Open Orlavin", "Stop Trace", "Exit" and the tooltip "Orlavin" in
// the tray, the item's D-Bus work running on `loop`. Fails with "Invalid embedded tray icon"
// when the logo does not decode, or with why the desktop has no tray for it.
platform::Result<std::unique_ptr<TrayIcon>> create_tray(std::shared_ptr<TrayEvents> events,
                                                        GMainContext* loop);
// The same with the logo's PNG bytes given.
platform::Result<std::unique_ptr<TrayIcon>> create_tray(std::shared_ptr<TrayEvents> events,
                                                        GMainContext* loop,
                                                        std::span<const unsigned char> logo_png);

// The program's tray icon, made on the first frame or when a settings change switches the tray
// on: its D-Bus item on the program's GLib loop, its clicks in the queues the application
// creator installed. Fails with the reason when the desktop has no tray for it.
platform::Result<std::shared_ptr<app::TrayIcon>> create_tray(const app::ServiceState& service);

} // namespace orlavin::tray
