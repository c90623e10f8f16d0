#include "windows/frame_draw.hpp"

#include "platform/file_dialog.hpp"
#include "ui/icons.hpp"
#include "ui/main_window.hpp"
#include "windows/desktop_app.hpp"
#include "windows/os_integration.hpp"

namespace orlavin::windows {

void draw_frame(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx) {
    if (!app.ui_icons) {
        app.ui_icons = ui::load_ui_icons(capture_driver_installed());
    }
    platform::SystemFileDialogs dialogs;
    ui::draw_main_window(app, ctx, dialogs);
}

} // namespace orlavin::windows
