#pragma once
// A tray icon of our own: a StatusNotifierItem on the session D-Bus with its menu exported
// through libdbusmenu, registered with the desktop's StatusNotifierWatcher. All D-Bus work runs
// on the GLib loop thread whose context is handed in; the item is made and dropped from any
// other thread, which waits for the loop thread to finish the job.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>

#include "platform/result.hpp"

namespace orlavin::platform {

// The object paths the item and its menu are exported at.
inline constexpr const char* status_item_path = "/StatusNotifierItem";
inline constexpr const char* status_menu_path = "/MenuBar";

// Pixels as the item's IconPixmap carries them: ARGB32, each pixel's bytes in network order
// (alpha, red, green, blue), row by row from the top.
struct StatusIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
};

struct StatusItemSpec {
    std::string id;      // the item's Id, the same at every run
    std::string title;   // the item's Title
    std::string tooltip; // the tooltip's title
    // Draws the icon at the desktop's menu icon size (menu_icon_size); called once, on the loop
    // thread, because only there may GTK be asked for that size.
    std::function<StatusIcon(int pixels)> icon;
    std::vector<std::string> menu; // labels of the menu items, top to bottom, all enabled
};

enum class StatusItemEventKind : std::uint8_t { Activate, SecondaryActivate, ContextMenu, Scroll };

// A call of the tray host on the icon itself.
struct StatusItemEvent {
    StatusItemEventKind kind = StatusItemEventKind::Activate;
    int x = 0; // where the host says it happened; the scroll delta for Scroll
    int y = 0;
    std::chrono::steady_clock::time_point at;    // when the call arrived
    std::chrono::milliseconds double_click_time; // the desktop's setting at that moment
};

// Called on the GLib loop thread; they should only hand the event over.
struct StatusItemHandlers {
    std::function<void(std::size_t menu_index)> menu_clicked;
    std::function<void(const StatusItemEvent&)> item_event;
};

class StatusNotifierItem {
public:
    struct State;
    explicit StatusNotifierItem(std::shared_ptr<State> state);
    // Takes the icon off the tray (its bus name goes, so the watcher forgets it).
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // The well-known name the item owns and registered with the watcher.
    const std::string& bus_name() const;

private:
    std::shared_ptr<State> state_;
};

// Exports the item on `context`'s thread and registers it. Fails with a sentence when there is
// no session bus, no tray (no watcher on the bus), or the loop thread does not answer. Must not
// be called on the loop thread itself.
Result<std::unique_ptr<StatusNotifierItem>>
create_status_notifier_item(GMainContext* context, StatusItemSpec spec,
                            StatusItemHandlers handlers);

// The desktop's double-click time (GTK's "gtk-double-click-time"), 400 ms when GTK has no
// settings (no display opened). GLib loop thread.
std::chrono::milliseconds desktop_double_click_time();

// GTK's menu icon size in pixels, at least 16. GLib loop thread.
int menu_icon_size();

} // namespace orlavin::platform
