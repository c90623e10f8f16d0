#include "app/service_state.hpp"

#include <system_error>

#include "app/desktop_app.hpp"

namespace orlavin::app {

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

void keep_finished_remote_job(DesktopApp& app) {
    // The state snapshot and the browser's report come with the web module; only a
    // Remote-Access job (which needs that module) can be pending, so this keeps the id alone.
    ServiceState& service = app.service;
    FinishedRemoteJob job;
    job.id = std::move(*service.pending_remote_job);
    service.pending_remote_job.reset();
    service.finished_remote_job = std::move(job);
}

} // namespace orlavin::app
