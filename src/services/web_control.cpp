#include "services/web_control.hpp"

#include <utility>

#include "app/os_integration.hpp"
#include "app/settings_file.hpp"
#include "app/settings_form.hpp"
#include "platform/json.hpp"
#include "services/services.hpp"
#include "web/web.hpp"

namespace orlavin::services {

namespace {

using app::DesktopApp;
using app::ServiceState;

constexpr auto running_repaint = std::chrono::milliseconds(200);

// The listeners hand every browser action to the GUI thread and wake it, so the request is
// served on the next frame rather than at the next timer tick.
web::Dispatch desktop_dispatch(const ServiceState& service,
                               const std::shared_ptr<app::GuiContext>& ctx) {
    return [requests = service.request_sender, ctx](const std::string& action, Json params) {
        return app::dispatch_to_desktop(requests, action, std::move(params), ctx);
    };
}

// The member `key` of `object`, or JSON null when `object` is no object or lacks it.
Json member_or_null(const Json& object, const char* key) {
    if (object.is_object()) {
        if (auto it = object.find(key); it != object.end()) {
            return *it;
        }
    }
    return nullptr;
}

struct StartupChoice {
    bool windows_startup = false;
    bool tray = false;
    bool start_hidden = false;
};

platform::Result<StartupChoice> read_startup(const Json& startup) {
    const Json windows_startup = member_or_null(startup, "windows_startup");
    const Json tray = member_or_null(startup, "tray");
    const Json start_hidden = member_or_null(startup, "start_hidden");
    if (!windows_startup.is_boolean() || !tray.is_boolean() || !start_hidden.is_boolean()) {
        return platform::fail("Invalid startup settings.");
    }
    StartupChoice choice{windows_startup.get<bool>(), tray.get<bool>(), start_hidden.get<bool>()};
    if (choice.start_hidden && !choice.tray) {
        return platform::fail("Enable the tray before starting minimized.");
    }
    return choice;
}

// The port of the address the server is reached at: the HTTPS one when HTTPS is on, although
// the plain listener runs as well.
std::uint16_t browser_port(const web::WebSettings& settings) {
    return settings.https ? settings.https_port : settings.http_port;
}

} // namespace

platform::Status apply_settings_update(DesktopApp& app, Json webserver, Json startup,
                                       bool check_updates) {
    ServiceState& service = app.service;
    if (!webserver.is_object() && !webserver.is_null()) {
        // Nothing could carry the kept password hash; a clear answer beats guessing.
        return platform::fail("Invalid web server settings.");
    }

    // The browser never sets the hash itself: a new password is hashed here, otherwise the
    // kept hash stays whatever was posted.
    Json password_hash = member_or_null(service.webserver, "password_hash");
    if (const Json password = member_or_null(webserver, "password");
        password.is_string() && !password.get_ref<const std::string&>().empty()) {
        platform::Result<std::string> hashed =
            web::hash_admin_password(password.get_ref<const std::string&>());
        if (!hashed) {
            return platform::fail(hashed.error());
        }
        password_hash = std::move(hashed).value();
    }
    if (webserver.is_null()) {
        webserver = Json::object();
    }
    webserver["password_hash"] = std::move(password_hash);

    platform::Result<web::WebSettings> settings = web::web_settings_from_json(webserver);
    if (!settings) {
        return platform::fail(settings.error());
    }
    // The kept object and the file are built from the typed settings alone.
    webserver = nullptr;

    platform::Result<StartupChoice> choice = read_startup(startup);
    if (!choice) {
        return platform::fail(choice.error());
    }

    // Held aside until the save has worked; dropping it removes the icon again.
    std::shared_ptr<app::TrayIcon> new_tray;
    if (choice->tray && !service.tray_icon) {
        platform::Result<std::shared_ptr<app::TrayIcon>> made =
            service.effects.create_tray(service);
        if (!made) {
            return platform::fail(made.error());
        }
        new_tray = std::move(made).value();
    }

    const Json kept_windows_startup = member_or_null(service.startup, "windows_startup");
    const bool autostart_changed = Json(choice->windows_startup) != kept_windows_startup;
    if (autostart_changed) {
        if (platform::Status set = service.effects.set_run_at_startup(choice->windows_startup);
            !set) {
            return platform::fail(set.error());
        }
    }

    Json new_webserver = web::web_settings_to_json(*settings, true);
    const Json whole = app::settings_to_json(app, new_webserver, startup, check_updates);
    if (platform::Status saved = app::save_settings(service, whole); !saved) {
        std::string error = "Could not save settings: " + saved.error();
        if (autostart_changed) {
            const bool kept_on =
                kept_windows_startup.is_boolean() && kept_windows_startup.get<bool>();
            if (platform::Status restored = service.effects.set_run_at_startup(kept_on);
                !restored) {
                error += ". Could not restore startup setting: " + restored.error();
            }
        }
        return platform::fail(std::move(error));
    }

    if (!choice->tray) {
        if (service.tray_icon) {
            // A window hidden to the tray would have no way back.
            service.restore_requested = true;
            service.tray_icon.reset();
        }
    } else if (new_tray) {
        service.tray_icon = std::move(new_tray);
    }
    const bool restart =
        new_webserver != service.webserver || (settings->enabled && !service.web_server);
    service.webserver = std::move(new_webserver);
    service.startup = std::move(startup);
    service.check_updates = check_updates;
    if (restart) {
        if (service.web_server) {
            service.web_server->stop();
        }
        service.web_status = "Restarting browser server\xE2\x80\xA6";
        service.web_restart_deadline = app::Clock::now() + web_restart_wait;
    }
    return {};
}

bool web_server_listeners_running(const ServiceState& service) {
    return service.web_server && service.web_server->running_listeners()->load() > 0;
}

WebServerStart start_saved_web_server(DesktopApp& app,
                                      const std::shared_ptr<app::GuiContext>& ctx) {
    ServiceState& service = app.service;
    service.web_status.clear();
    if (!platform::is_true_member(service.webserver, "enabled")) {
        return {};
    }
    // Settings that do not read are shown at once: waiting for a port changes nothing.
    platform::Result<web::WebSettings> settings = web::web_settings_from_json(service.webserver);
    if (!settings) {
        return {platform::fail(settings.error()), false};
    }
    web::WebServerStart started =
        web::start_web_server(*settings, desktop_dispatch(service, ctx), false);
    if (!started.server) {
        return {platform::fail(started.error), started.address_in_use};
    }
    service.web_server.reset();
    service.web_server = std::move(started.server);
    return {};
}

std::optional<std::string> local_server_url(const DesktopApp& app) {
    const ServiceState& service = app.service;
    // A server told to stop may still be ending; it is not the one to open.
    if (!service.web_server || service.web_restart_deadline) {
        return std::nullopt;
    }
    platform::Result<web::WebSettings> settings = web::web_settings_from_json(service.webserver);
    if (!settings) {
        return std::nullopt;
    }
    return std::string(settings->https ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(browser_port(*settings));
}

void restart_web_server(DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx) {
    ServiceState& service = app.service;
    if (std::optional<std::string> url = local_server_url(app)) {
        if (platform::Status opened = service.effects.open_url(*url); !opened) {
            app.main_status = opened.error();
        }
        return;
    }
    if (service.web_restart_deadline) {
        app.main_status = "Web server is restarting\xE2\x80\xA6";
        return;
    }

    auto failed = [&](const std::string& error) {
        service.web_status = error;
        app.main_status = "Could not start web server \xC2\xB7 " + error;
    };
    platform::Result<web::WebSettings> kept = web::web_settings_from_json(service.webserver);
    if (!kept) {
        return failed(kept.error());
    }
    if (kept->require_login && (kept->username.empty() || kept->password_hash.empty())) {
        app::open_settings_window(app);
        app::SettingsForm& form = app.settings_form;
        form.tab = app::SettingsTab::Webserver;
        form.web_enabled = true;
        form.require_login = true;
        form.status = "Set an admin username and password to enable the web server.";
        return failed("Set an admin username and password to start the LAN web server.");
    }
    kept->enabled = true;
    platform::Result<web::WebSettings> settings =
        web::web_settings_from_json(web::web_settings_to_json(*kept, true));
    if (!settings) {
        return failed(settings.error());
    }
    web::WebServerStart started =
        web::start_web_server(*settings, desktop_dispatch(service, ctx), true);
    if (!started.server) {
        return failed(started.error);
    }

    const web::WebSettings bound = started.server->settings();
    service.webserver = web::web_settings_to_json(bound, true);
    service.web_server.reset();
    service.web_server = std::move(started.server);
    service.web_status.clear();
    app::reload_settings_form(app);
    app::save_app_settings(app);
    ctx->request_repaint_after(running_repaint);
    const std::string lan = app::format_lan_address(bound.https, browser_port(bound));
    ctx->set_clipboard_text(lan);
    app.main_status = "Web server address copied \xC2\xB7 " + lan;
}

} // namespace orlavin::services
