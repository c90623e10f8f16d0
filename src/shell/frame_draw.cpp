#include "shell/frame_draw.hpp"

#include "app/os_integration.hpp"
#include "ui/icons.hpp"
#include "ui/main_window.hpp"

namespace orlavin::shell {

void draw_frame(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx) {
    if (!app.ui_icons) {
        app.ui_icons =
            std::make_shared<const ui::UiIcons>(ui::load_ui_icons(app::capture_driver_installed()));
    }
    ui::draw_main_window(app, ctx, ctx->file_dialogs());
}

void draw_second_window(app::DesktopApp&, const std::shared_ptr<app::GuiContext>&) {
    // Nothing in the program opens the second window yet; it shows the panel colour.
}

} // namespace orlavin::shell
