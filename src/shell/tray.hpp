#pragma once
// The tray icon as the frame loop sees it: a source of at most one action per frame.
// GUI thread only; the tray library's own threads only fill the icon's queues.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/result.hpp"

namespace orlavin::windows {

class GuiContext;

enum class TrayAction : std::uint8_t { Open = 0, StopTrace = 1, Exit = 2 };

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // At most one queued menu or tray event turned into an action.
    virtual std::optional<TrayAction> poll() = 0;
};

// Creates the tray icon with its menu, or the reason there is none.
platform::Result<std::shared_ptr<TrayIcon>> create_tray(GuiContext& ctx);

} // namespace orlavin::windows
