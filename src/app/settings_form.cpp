#include "app/settings_form.hpp"

#include "app/desktop_app.hpp"
#include "app/report_files.hpp"
#include "app/settings_file.hpp"
#include "platform/tcp_listener.hpp"

namespace orlavin::app {

namespace {

using Json = nlohmann::json;

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

void read_flag(const Json& object, const char* key, bool& into) {
    if (const Json* value = member(object, key); value && value->is_boolean()) {
        into = value->get<bool>();
    }
}

void read_text(const Json& object, const char* key, std::string& into) {
    if (const Json* value = member(object, key); value && value->is_string()) {
        into = value->get<std::string>();
    }
}

// A port is shown as it was stored: a string as it is, a whole number in decimal.
void read_port_text(const Json& object, const char* key, std::string& into) {
    const Json* value = member(object, key);
    if (value == nullptr) {
        return;
    }
    if (value->is_string()) {
        into = value->get<std::string>();
    } else if (value->is_number_unsigned()) {
        into = std::to_string(value->get<std::uint64_t>());
    } else if (value->is_number_integer()) {
        into = std::to_string(value->get<std::int64_t>());
    }
}

} // namespace

SettingsForm settings_form_from_json(const Json& webserver, const Json& startup,
                                     bool check_updates) {
    SettingsForm form;
    read_flag(webserver, "enabled", form.web_enabled);
    read_flag(webserver, "https", form.https);
    read_flag(webserver, "force_https", form.force_https);
    read_port_text(webserver, "http_port", form.http_port);
    read_port_text(webserver, "https_port", form.https_port);
    read_flag(webserver, "require_login", form.require_login);
    read_text(webserver, "username", form.username);
    read_text(webserver, "cert_file", form.cert_file);
    read_text(webserver, "key_file", form.key_file);
    read_flag(startup, "windows_startup", form.windows_startup);
    read_flag(startup, "tray", form.tray);
    read_flag(startup, "start_hidden", form.start_hidden);
    form.check_updates = check_updates;
    form.device_name = platform::host_name();
    return form;
}

void reload_settings_form(DesktopApp& app) {
    SettingsForm& form = app.settings_form;
    SettingsForm fresh = settings_form_from_json(app.service.webserver, app.service.startup,
                                                 app.service.check_updates);
    fresh.password = std::move(form.password);
    fresh.status = std::move(form.status);
    fresh.open = form.open;
    fresh.tab = form.tab;
    form = std::move(fresh);
}

SettingsUpdate settings_update_from_form(const SettingsForm& form) {
    SettingsUpdate update;
    update.webserver = Json{
        {"enabled", form.web_enabled},         {"https", form.https},
        {"force_https", form.force_https},     {"http_port", form.http_port},
        {"https_port", form.https_port},       {"username", form.username},
        {"require_login", form.require_login}, {"cert_file", form.cert_file},
        {"key_file", form.key_file},
    };
    if (!form.password.empty()) {
        update.webserver["password"] = form.password;
    }
    update.startup = Json{
        {"windows_startup", form.windows_startup},
        {"tray", form.tray},
        {"start_hidden", form.start_hidden},
    };
    update.check_updates = form.check_updates;
    return update;
}

void open_settings_window(DesktopApp& app) {
    SettingsForm& form = app.settings_form;
    if (!form.open) {
        const SettingsTab tab = form.tab;
        form = settings_form_from_json(app.service.webserver, app.service.startup,
                                       app.service.check_updates);
        form.tab = tab;
    }
    form.open = true;
}

void change_output_folder(DesktopApp& app, const std::filesystem::path& folder) {
    app.output_folder = folder.string();
    save_app_settings(app);
    if (app.report_save_failed) {
        save_report(app);
    }
}

} // namespace orlavin::app
