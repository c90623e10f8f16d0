#pragma once
// Creating the tray icon with its menu. GUI thread; the icon keeps the shared GUI handle to
// wake the frame loop when a click arrives.

#include <memory>

#include "app/gui_context.hpp"
#include "app/tray_icon.hpp"
#include "platform/result.hpp"

namespace orlavin::shell {

// Creates the tray icon with its menu, or the reason there is none.
platform::Result<std::shared_ptr<app::TrayIcon>>
create_tray(const std::shared_ptr<app::GuiContext>& ctx);

} // namespace orlavin::shell
