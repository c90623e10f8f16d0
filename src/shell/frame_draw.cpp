#include "shell/frame_draw.hpp"

#include "app/os_integration.hpp"
#include "platform/gtk/file_dialog.hpp"
#include "ui/icons.hpp"
#include "ui/main_window.hpp"

namespace orlavin::shell {

void draw_frame(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx) {
    if (!app.ui_icons) {
        app.ui_icons =
            std::make_shared<const ui::UiIcons>(ui::load_ui_icons(app::capture_driver_installed()));
    }
    platform::SystemFileDialogs dialogs;
    ui::draw_main_window(app, ctx, dialogs);
}

} // namespace orlavin::shell
