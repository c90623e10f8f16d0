/*
 * Copies the two web-server flags from the kept settings into the form; opening a window that is
 * already open skips the copy, so edits in progress survive.
 */
#include "app/settings_form.hpp"

#include "app/desktop_app.hpp"
#include "platform/json.hpp"

namespace orlavin::app {

void reload_settings_form(DesktopApp& app) {
    SettingsForm& form = app.settings_form;
    form.web_enabled = platform::is_true_member(app.service.webserver, "enabled");
    form.require_login = platform::is_true_member(app.service.webserver, "require_login");
}

void open_settings_window(DesktopApp& app) {
    if (!app.settings_form.open) {
        reload_settings_form(app);
    }
    app.settings_form.open = true;
}

} // namespace orlavin::app
