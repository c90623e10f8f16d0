#pragma once
// The drawing steps of the frame (GUI thread, inside an ImGui frame of the window drawn).

#include <memory>

#include "app/desktop_app.hpp"
#include "app/gui_context.hpp"

namespace orlavin::shell {

// Draws the main window of the frame.
void draw_frame(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx);

// Draws the second window's frame while it is open, in that window's own GUI context.
void draw_second_window(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx);

} // namespace orlavin::shell
