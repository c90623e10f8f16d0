#pragma once
// The installers' two modal dialogs over the main window: "Install Npcap", opened when TCP
// traces need the TCP traceroute tool, and "Orlavin update", shown while an update is
// available. Their buttons start the downloads. GUI thread only.

#include <memory>

#include <imgui.h>

#include "app/desktop_app.hpp"
#include "app/gui_context.hpp"

namespace orlavin::ui {

// Where the shown dialog put its two buttons this frame; both empty when none is shown.
struct DialogButtons {
    ImVec2 confirm_min, confirm_max;
    ImVec2 cancel_min, cancel_max;
};

// Draws the open dialog (the TCP-traceroute one first), inside the main window.
DialogButtons draw_installer_dialogs(app::DesktopApp& app,
                                     const std::shared_ptr<app::GuiContext>& ctx);

} // namespace orlavin::ui
