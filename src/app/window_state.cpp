/*
 * Moves the window between shown, hidden and closing through flags in the shared application
 * state, which are set together with the matching window calls.
 */
#include "app/window_state.hpp"

#include "app/desktop_app.hpp"

namespace orlavin::app {

void restore_window(DesktopApp& app, GuiContext& ctx) {
    if (app.service.hidden_to_tray) {
        app.service.hidden_to_tray = false;
        ctx.show_window();
        ctx.set_window_position(app.service.saved_window_position);
    }
    ctx.focus_window();
}

void hide_to_tray(DesktopApp& app, GuiContext& ctx) {
    // A second hide must not overwrite the position saved by the first.
    if (app.service.hidden_to_tray) {
        return;
    }
    app.service.saved_window_position = ctx.window_position().value_or(std::array{100.0f, 100.0f});
    app.service.hidden_to_tray = true;
    ctx.hide_window();
}

void request_exit(DesktopApp& app, GuiContext& ctx) {
    app.service.exiting = true;
    if (app.run_active()) {
        app.closing_after_run = true;
        // The window stays open here; closing_after_run records that the close is still due.
        app.stop_flag->store(true);
        app.main_status = "Stopping the current test and saving its report\xE2\x80\xA6";
        ctx.request_repaint();
        return;
    }
    ctx.close_window();
}

} // namespace orlavin::app
