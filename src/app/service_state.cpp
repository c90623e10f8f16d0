#include "services/services.hpp"

#include <system_error>

#include "windows/desktop_app.hpp"

namespace orlavin::services {

Json default_web_settings() {
    return Json{{"enabled", false},    {"https", true},       {"force_https", false},
                {"http_port", 7466},   {"https_port", 7467},  {"require_login", false},
                {"username", "admin"}, {"password_hash", ""}, {"cert_file", ""},
                {"key_file", ""}};
}

Json default_startup_settings() {
    return Json{{"windows_startup", false}, {"tray", false}, {"start_hidden", false}};
}

void merge_known_keys(Json& defaults, const Json& stored) {
    if (!defaults.is_object() || !stored.is_object()) {
        return;
    }
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (defaults.contains(it.key())) {
            defaults[it.key()] = it.value();
        }
    }
}

ServiceState new_service_state(const std::filesystem::path& settings_folder, const Json& stored) {
    ServiceState state;
    auto [request_sender, request_receiver] =
        platform::make_channel<DesktopRequest>(desktop_request_capacity);
    auto [result_sender, result_receiver] = platform::make_channel<BackgroundResult>();
    state.request_sender = std::move(request_sender);
    state.request_receiver = std::move(request_receiver);
    state.result_sender = std::move(result_sender);
    state.result_receiver = std::move(result_receiver);
    state.settings_folder = settings_folder;
    state.webserver = default_web_settings();
    state.startup = default_startup_settings();

    std::error_code ec;
    const auto status = std::filesystem::symlink_status(settings_folder / "settings.json", ec);
    if (!ec && std::filesystem::is_regular_file(status) && stored.is_object()) {
        if (auto web = stored.find("webserver"); web != stored.end()) {
            merge_known_keys(state.webserver, *web);
        }
        if (auto startup = stored.find("startup"); startup != stored.end()) {
            merge_known_keys(state.startup, *startup);
        }
        if (auto check = stored.find("check_updates");
            check != stored.end() && check->is_boolean()) {
            state.check_updates = check->get<bool>();
        }
    }
    // Device credentials come from account.bin once the account module reads it; until then
    // the program behaves as not registered.
    state.device_credentials = nullptr;
    state.npcap_next_probe = Clock::now();
    return state;
}

DesktopReply handle_desktop_request(windows::DesktopApp&, const std::string&, const Json&,
                                    windows::GuiContext&) {
    // The action table arrives with the browser API; a name outside the table gets this answer.
    return platform::fail("Action unavailable while Orlavin is busy.");
}

void apply_background_result(windows::DesktopApp& app, BackgroundResult result,
                             windows::GuiContext& ctx) {
    ServiceState& service = app.service;
    if (auto* check = std::get_if<results::UpdateCheck>(&result)) {
        service.update_check_busy = false;
        if (!check->result) {
            service.update_status = "Update check: " + check->result.error();
        } else if (!check->result->has_value()) {
            service.update_status = "Latest version installed.";
        } else {
            const UpdateInfo& info = **check->result;
            service.available_update = info;
            windows::restore_window(app, ctx);
            service.update_status = "Version " + std::to_string(info.version[0]) + "." +
                                    std::to_string(info.version[1]) + "." +
                                    std::to_string(info.version[2]) + " is available.";
        }
    } else if (auto* download = std::get_if<results::InstallerDownload>(&result)) {
        service.installer_download_busy = false;
        if (!download->result) {
            service.update_status = download->result.error();
            app.main_status = download->result.error();
        } else if (download->is_update) {
            service.installer_to_launch = *download->result;
        } else {
            start_npcap_launch(app, ctx, *download->result);
        }
    } else if (auto* key = std::get_if<results::DeviceKey>(&result)) {
        service.device_key_busy = false;
        if (key->result) {
            service.device_credentials = *key->result;
            service.remote_error.clear();
            if (!service.remote_session) {
                start_remote_access(app, ctx);
            }
            const Json& credentials = service.device_credentials;
            if (key->copy_key && credentials.is_object() && credentials.contains("share_key") &&
                credentials["share_key"].is_string()) {
                ctx.set_clipboard_text(credentials["share_key"].get<std::string>());
                app.main_status = "Remote Access enabled. Device key copied.";
            }
        } else {
            service.remote_error = key->result.error();
            if (key->copy_key) {
                app.main_status = "Could not enable Remote Access: " + key->result.error();
            }
        }
    } else if (auto* launch = std::get_if<results::NpcapLaunch>(&result)) {
        if (launch->result) {
            service.npcap_watch_until = Clock::now() + std::chrono::seconds(600);
            service.update_status = "Npcap setup opened.";
            app.main_status = "Npcap setup opened.";
        } else {
            service.update_status = launch->result.error();
            app.main_status = launch->result.error();
        }
    }
}

} // namespace orlavin::services
