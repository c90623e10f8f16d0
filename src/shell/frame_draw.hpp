#pragma once
// The drawing step of the frame (GUI thread, inside an ImGui frame).

#include <memory>

namespace orlavin::windows {

struct DesktopApp;
class GuiContext;

// Draws the main window of the frame.
void draw_frame(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx);

} // namespace orlavin::windows
