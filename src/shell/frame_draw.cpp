#include "shell/frame_draw.hpp"

#include "app/os_integration.hpp"
#include "ui/icons.hpp"
#include "ui/main_window.hpp"
#include "ui/settings_window.hpp"

namespace orlavin::shell {

void draw_frame(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx) {
    if (!app.ui_icons) {
        app.ui_icons =
            std::make_shared<const ui::UiIcons>(ui::load_ui_icons(app::capture_driver_installed()));
    }
    // A settings window the shell no longer holds gives the main window back.
    if (app.settings_form.open && !ctx->second_window_open()) {
        app.settings_form.open = false;
    }
    ui::draw_main_window(app, ctx, ctx->file_dialogs());
}

void draw_second_window(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx) {
    // The settings window is the only second window.
    if (!app.settings_form.open) {
        ctx->close_second_window();
        return;
    }
    ui::settings_viewport_ui(app, ctx);
}

} // namespace orlavin::shell
