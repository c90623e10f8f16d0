#include "services/services.hpp"

#include "app/window_state.hpp"
#include "remote/access.hpp"

namespace orlavin::services {

void prepare_service_state(app::DesktopApp& app) {
    app::ServiceState& service = app.service;
    service.device_credentials = remote::load_device_credentials(
        remote::default_remote_environment(), service.settings_folder);
    service.job_state_snapshot = state_snapshot;
}

void apply_background_result(app::DesktopApp& app, app::BackgroundResult result,
                             const std::shared_ptr<app::GuiContext>& ctx) {
    app::ServiceState& service = app.service;
    if (auto* check = std::get_if<app::results::UpdateCheck>(&result)) {
        service.update_check_busy = false;
        if (!check->result) {
            service.update_status = "Update check: " + check->result.error();
        } else if (!check->result->has_value()) {
            service.update_status = "Latest version installed.";
        } else {
            const app::UpdateInfo& info = **check->result;
            service.available_update = info;
            app::restore_window(app, *ctx);
            service.update_status = "Version " + std::to_string(info.version[0]) + "." +
                                    std::to_string(info.version[1]) + "." +
                                    std::to_string(info.version[2]) + " is available.";
        }
    } else if (auto* download = std::get_if<app::results::InstallerDownload>(&result)) {
        service.installer_download_busy = false;
        if (!download->result) {
            service.update_status = download->result.error();
            app.main_status = download->result.error();
        } else if (download->is_update) {
            service.installer_to_launch = *download->result;
        } else {
            start_npcap_launch(app, ctx, *download->result);
        }
    } else if (auto* key = std::get_if<app::results::DeviceKey>(&result)) {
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
                ctx->set_clipboard_text(credentials["share_key"].get<std::string>());
                app.main_status = "Remote Access enabled. Device key copied.";
            }
        } else {
            service.remote_error = key->result.error();
            if (key->copy_key) {
                app.main_status = "Could not enable Remote Access: " + key->result.error();
            }
        }
    } else if (auto* launch = std::get_if<app::results::NpcapLaunch>(&result)) {
        if (launch->result) {
            service.npcap_watch_until = app::Clock::now() + std::chrono::seconds(600);
            service.update_status = "Npcap setup opened.";
            app.main_status = "Npcap setup opened.";
        } else {
            service.update_status = launch->result.error();
            app.main_status = launch->result.error();
        }
    }
}

} // namespace orlavin::services
