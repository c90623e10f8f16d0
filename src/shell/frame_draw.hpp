#pragma once
// The drawing step of the frame (GUI thread, inside an ImGui frame).

#include <memory>

#include "app/desktop_app.hpp"
#include "app/gui_context.hpp"

namespace orlavin::shell {

// Draws the main window of the frame.
void draw_frame(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx);

} // namespace orlavin::shell
