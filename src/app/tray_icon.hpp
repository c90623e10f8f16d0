#pragma once
// The tray icon as the frame loop sees it: a source of at most one action per frame.
// GUI thread only; the tray's own thread only fills the icon's queues.

#include <cstdint>
#include <optional>

namespace orlavin::app {

enum class TrayAction : std::uint8_t { Open = 0, StopTrace = 1, Exit = 2 };

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // At most one queued menu or tray event turned into an action.
    virtual std::optional<TrayAction> poll() = 0;
};

} // namespace orlavin::app
