#pragma once
// The frame loop's step: one frame of the application, and the end of the program.
// GUI thread only.

#include <memory>

#include "app/desktop_app.hpp"
#include "app/gui_context.hpp"

namespace orlavin::shell {

// One frame of the application, steps in their fixed order.
void update(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx);

// The end of the program: tray icon removed, window hidden, settings saved, Remote Access
// told that the device goes offline.
void on_exit(app::DesktopApp& app, app::GuiContext& ctx);

} // namespace orlavin::shell
