#include "app/service_state.hpp"

#include <system_error>

#include "app/desktop_app.hpp"
#include "app/gui_context.hpp"
#include "app/os_integration.hpp"
#include "app/report_files.hpp"

namespace orlavin::app {

DesktopEffects default_desktop_effects() {
    DesktopEffects effects;
    effects.create_tray = [](const ServiceState&) -> platform::Result<std::shared_ptr<TrayIcon>> {
        return platform::fail("The tray icon is not available in this build.");
    };
    effects.set_run_at_startup = &set_run_at_startup;
    effects.open_url = &open_url;
    return effects;
}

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
    // The device credentials are read from account.bin by the Remote-Access module, above
    // this one, once the state is made (services::prepare_service_state).
    state.device_credentials = nullptr;
    state.npcap_next_probe = Clock::now();
    return state;
}

DesktopReply dispatch_to_desktop(const platform::Sender<DesktopRequest>& requests,
                                 std::string action, Json params,
                                 const std::shared_ptr<GuiContext>& gui,
                                 std::chrono::milliseconds timeout) {
    static const char* const busy = "Desktop is busy.";
    auto [reply_sender, reply_receiver] = platform::make_channel<DesktopReply>(1);
    DesktopRequest request{std::move(reply_sender), std::move(action), Clock::now() + timeout,
                           std::move(params)};
    if (!requests.send(std::move(request))) {
        return platform::fail(busy);
    }
    if (gui) {
        gui->request_repaint();
    }
    // A request the GUI drops takes its reply sender with it, which ends this wait at once.
    if (std::optional<DesktopReply> reply = reply_receiver.recv_for(timeout)) {
        return std::move(*reply);
    }
    return platform::fail(busy);
}

void keep_finished_remote_job(DesktopApp& app) {
    ServiceState& service = app.service;
    FinishedRemoteJob job;
    job.id = std::move(*service.pending_remote_job);
    service.pending_remote_job.reset();
    if (service.job_state_snapshot) {
        job.state = service.job_state_snapshot(app);
    }
    // A report that cannot be read leaves null; the job still reports its state.
    if (platform::Result<std::string> report = report_for_browser(app)) {
        job.report = std::move(report).value();
    }
    service.finished_remote_job = std::move(job);
}

} // namespace orlavin::app
