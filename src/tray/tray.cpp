/*
 * Clicks arrive as events in two queues and leave as actions. create_tray decodes the logo, draws
 * fresh identifiers and gives them both to the item's handlers and to the TrayIcon. The handlers
 * stamp each event with an identifier and push it into the shared TrayEvents, which then calls the
 * wake function. poll_tray_events later takes one event out and compares its identifier with the
 * icon's own to choose an action.
 */
#include "tray/tray.hpp"

#include <atomic>
#include <string>
#include <utility>

#include "assets/assets.hpp"
#include "platform/gtk/glib_loop.hpp"

namespace orlavin::tray {

namespace {

// The same picture as the window icon.
constexpr std::string_view logo_path = "icons/orlavin.png";
constexpr const char* window_title = "Orlavin";

// One counter serves icons and menu items alike. It is incremented before use, so 0, the default
// in the event structs, is not handed out at the start: a first tray gets icon 1 and menu items 2,
// 3 and 4.
std::atomic<std::uint64_t> last_id{0};

// Does not wait: an empty queue gives nullopt at once. The element is moved out before pop_front
// destroys it, all under one lock.
template <typename T>
std::optional<T> take_front(std::mutex& mutex, std::deque<T>& queue) {
    std::lock_guard lock(mutex);
    if (queue.empty()) {
        return std::nullopt;
    }
    T front = std::move(queue.front());
    queue.pop_front();
    return front;
}

} // namespace

TrayEvents::TrayEvents(std::function<void()> wake) : wake_(std::move(wake)) {}

// The event is queued before the wake, so the frame it causes finds it. The lock is released
// first, so a wake function that reads this queue cannot deadlock. With an empty wake function the
// event just waits for the next poll.
void TrayEvents::on_menu_event(MenuEvent event) {
    {
        std::lock_guard lock(menu_mutex_);
        menu_.push_back(event);
    }
    if (wake_) {
        wake_();
    }
}

void TrayEvents::on_tray_event(TrayEvent event) {
    {
        std::lock_guard lock(tray_mutex_);
        tray_.push_back(event);
    }
    if (wake_) {
        wake_();
    }
}

std::optional<MenuEvent> TrayEvents::take_menu_event() {
    return take_front(menu_mutex_, menu_);
}

std::optional<TrayEvent> TrayEvents::take_tray_event() {
    return take_front(tray_mutex_, tray_);
}

std::shared_ptr<TrayEvents> install_tray_handlers(std::function<void()> wake) {
    return std::make_shared<TrayEvents>(std::move(wake));
}

// Both ends count: with a limit of 400 ms and a press at 1000 ms, a second at 1400 completes the
// pair and one at 1401 does not. A time before the previous press never does.
bool completes_double_click(std::optional<std::chrono::steady_clock::time_point> previous,
                            std::chrono::steady_clock::time_point at,
                            std::chrono::milliseconds double_click_time) {
    return previous && at >= *previous && at - *previous <= double_click_time;
}

TrayIcon::TrayIcon(std::shared_ptr<TrayEvents> events, IconId icon, TrayMenuIds ids,
                   std::unique_ptr<platform::StatusNotifierItem> item)
    : events_(std::move(events)), icon_(icon), ids_(ids), item_(std::move(item)) {}

// A menu event ends the call even when its identifier is not one of this icon's, and the tray
// queue then waits for a later poll. So nullopt does not mean that both queues are empty.
std::optional<TrayAction> TrayIcon::poll_tray_events() {
    if (std::optional<MenuEvent> menu = events_->take_menu_event()) {
        if (menu->id == ids_.open) {
            return TrayAction::Open;
        }
        if (menu->id == ids_.stop_trace) {
            return TrayAction::StopTrace;
        }
        if (menu->id == ids_.exit) {
            return TrayAction::Exit;
        }
        return std::nullopt;
    }
    std::optional<TrayEvent> tray = events_->take_tray_event();
    // The queues can outlive an icon, so an event left by an earlier one may turn up here. It is
    // dropped without touching last_activate_.
    if (!tray || tray->icon != icon_) {
        return std::nullopt;
    }
    // The tray host reports single presses (Activate is the primary button); two of them close
    // together are the double click that opens the window. Anything between them breaks it.
    const platform::StatusItemEvent& event = tray->event;
    if (event.kind != platform::StatusItemEventKind::Activate) {
        last_activate_.reset();
        return std::nullopt;
    }
    if (completes_double_click(last_activate_, event.at, event.double_click_time)) {
        // Forgetting the pair keeps a third quick press from opening again: presses at 0, 300 and
        // 600 ms with a limit of 400 give one Open.
        last_activate_.reset();
        return TrayAction::Open;
    }
    // A press that came too late starts a new pair: after 0 and 500 ms, one at 800 opens.
    last_activate_ = event.at;
    return std::nullopt;
}

IconId next_icon_id() {
    return ++last_id;
}

TrayMenuIds next_menu_ids() {
    TrayMenuIds ids;
    ids.open = ++last_id;
    ids.stop_trace = ++last_id;
    ids.exit = ++last_id;
    return ids;
}

platform::Result<platform::StatusIcon> tray_icon_pixels(const platform::Image& logo, int pixels) {
    platform::Result<platform::Image> small = platform::resize_lanczos3(logo, pixels, pixels);
    if (!small) {
        return platform::fail(small.error());
    }
    platform::StatusIcon icon;
    icon.width = small->width;
    icon.height = small->height;
    icon.argb.resize(small->rgba.size());
    // Moves alpha from last to first in each pixel: bytes 10 20 30 255 become 255 10 20 30.
    // Testing p + 3 keeps the loop inside the buffer, also when it is empty.
    for (std::size_t p = 0; p + 3 < small->rgba.size(); p += 4) {
        icon.argb[p] = small->rgba[p + 3];
        icon.argb[p + 1] = small->rgba[p];
        icon.argb[p + 2] = small->rgba[p + 1];
        icon.argb[p + 3] = small->rgba[p + 2];
    }
    return icon;
}

platform::Result<std::unique_ptr<TrayIcon>> create_tray(std::shared_ptr<TrayEvents> events,
                                                        GMainContext* loop) {
    return create_tray(std::move(events), loop, assets::find(logo_path));
}

platform::Result<std::unique_ptr<TrayIcon>> create_tray(std::shared_ptr<TrayEvents> events,
                                                        GMainContext* loop,
                                                        std::span<const unsigned char> logo_png) {
    platform::Result<platform::Image> logo = platform::decode_image(logo_png);
    if (!logo) {
        return platform::fail("Invalid embedded tray icon");
    }
    const IconId icon = next_icon_id();
    const TrayMenuIds ids = next_menu_ids();

    platform::StatusItemSpec spec;
    spec.id = "orlavin";
    spec.title = window_title;
    spec.tooltip = window_title;
    // The closure owns the decoded logo, so it can draw any requested size after this function has
    // returned. A failed resize gives an empty icon instead of an error.
    spec.icon = [image = std::move(logo).value()](int pixels) {
        platform::Result<platform::StatusIcon> drawn = tray_icon_pixels(image, pixels);
        return drawn ? std::move(drawn).value() : platform::StatusIcon{};
    };
    // The order must match by_index below, since a click reports only its position in this list.
    spec.menu = {"Open Orlavin", "Stop Trace", "Exit"};

    // The handlers keep the queues, not the icon: a click that arrives while the icon is being
    // dropped lands in a queue that is still there.
    platform::StatusItemHandlers handlers;
    handlers.menu_clicked = [events, ids](std::size_t index) {
        const MenuId by_index[] = {ids.open, ids.stop_trace, ids.exit};
        if (index < std::size(by_index)) {
            events->on_menu_event(MenuEvent{by_index[index]});
        }
    };
    handlers.item_event = [events, icon](const platform::StatusItemEvent& event) {
        events->on_tray_event(TrayEvent{icon, event});
    };

    platform::Result<std::unique_ptr<platform::StatusNotifierItem>> item =
        platform::create_status_notifier_item(loop, std::move(spec), std::move(handlers));
    if (!item) {
        return platform::fail(item.error());
    }
    return std::make_unique<TrayIcon>(std::move(events), icon, ids, std::move(item).value());
}

platform::Result<std::shared_ptr<app::TrayIcon>> create_tray(const app::ServiceState& service) {
    // Checked before anything is built, because the handlers dereference the queues without a test
    // of their own.
    if (!service.tray_events) {
        return platform::fail("The tray's event handlers are not installed.");
    }
    platform::Result<std::unique_ptr<TrayIcon>> made =
        create_tray(service.tray_events, platform::glib_loop().context());
    if (!made) {
        return platform::fail(made.error());
    }
    return std::shared_ptr<app::TrayIcon>(std::move(made).value());
}

} // namespace orlavin::tray
