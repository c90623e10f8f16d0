/*
 * Fills in the service part of a new application state and later applies what background jobs
 * report. A result is told apart by its type: update checks and downloads first release their busy
 * flag, then record an error or the next step. A finished Npcap download starts another job, whose
 * own result comes back through the same function.
 */
#include "services/services.hpp"

#include "app/window_state.hpp"
#include "remote/app_binding.hpp"

namespace orlavin::services {

// Credentials are looked up in the settings folder, so that folder must be set in the service
// state before this call.
void prepare_service_state(app::DesktopApp& app) {
    app::ServiceState& service = app.service;
    service.device_credentials = remote::load_device_credentials(
        remote::remote_environment_of(service), service.settings_folder);
    service.job_state_snapshot = state_snapshot;
}

void apply_background_result(app::DesktopApp& app, app::BackgroundResult result,
                             const std::shared_ptr<app::GuiContext>& ctx) {
    app::ServiceState& service = app.service;
    if (auto* check = std::get_if<app::results::UpdateCheck>(&result)) {
        // Cleared before the outcome is examined, so a failed check does not block the next one.
        service.update_check_busy = false;
        // Three outcomes are possible: an error, success without a value when nothing newer
        // exists, and success with the update's details.
        if (!check->result) {
            service.update_status = "Update check: " + check->result.error();
        } else if (!check->result->has_value()) {
            service.update_status = "Latest version installed.";
        } else {
            // The first dereference opens the result, the second the optional inside it. Version
            // numbers 2, 4 and 1 give "Version 2.4.1 is available."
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
            // An update is only noted here for a later launch, while the Npcap installer is
            // started at once.
            service.installer_to_launch = *download->result;
        } else {
            start_npcap_launch(app, ctx, *download->result);
        }
    } else if (auto* key = std::get_if<app::results::DeviceKey>(&result)) {
        remote::RemoteAccess access =
            remote::remote_access_of(app, remote::app_desktop_link(service, ctx));
        remote::apply_device_key(access, std::move(key->result), key->copy_key);
    } else if (auto* launch = std::get_if<app::results::NpcapLaunch>(&result)) {
        if (launch->result) {
            // Success means that setup was opened, not that Npcap is installed, so a watch period
            // of ten minutes starts now.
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
