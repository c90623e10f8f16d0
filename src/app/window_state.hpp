#pragma once
// The main window as the application state sees it: hidden to the tray and brought back, and
// the graceful exit. GUI thread only.

namespace orlavin::app {

struct DesktopApp;
class GuiContext;

// Graceful exit: with a run active the run is stopped and the window closes after its report
// was saved; otherwise the window closes now.
void request_exit(DesktopApp& app, GuiContext& ctx);

// Brings a window hidden to the tray back to its saved position, then focuses it.
void restore_window(DesktopApp& app, GuiContext& ctx);

// Hides the main window to the tray, keeping its position for the restore.
void hide_to_tray(DesktopApp& app, GuiContext& ctx);

} // namespace orlavin::app
