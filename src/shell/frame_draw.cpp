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
    // A settings window asked for without the shell's window (the web-server button opens it
    // on its first tab) is shown now; when the shell cannot show it, the main window stays usable.
    if (app.settings_form.open && !ctx->second_window_open()) {
        ui::open_settings_window(app, *ctx);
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
