#include "windows/desktop_app.hpp"

namespace orlavin::windows {

void restore_window(DesktopApp& app, GuiContext& ctx) {
    if (app.service.hidden_to_tray) {
        app.service.hidden_to_tray = false;
        ctx.show_window();
        ctx.set_window_position(app.service.saved_window_position);
    }
    ctx.focus_window();
}

void hide_to_tray(DesktopApp& app, GuiContext& ctx) {
    if (app.service.hidden_to_tray) {
        return;
    }
    app.service.saved_window_position = ctx.window_position().value_or(std::array{100.0f, 100.0f});
    app.service.hidden_to_tray = true;
    ctx.hide_window();
}

} // namespace orlavin::windows
