// Entry points of the web server, Remote Access and the installers as the frame loop calls
// them. Those modules are not part of this build yet: nothing here pretends to run them, and
// a setting that asks for one gets a plain answer that it is not available.

#include "services/services.hpp"
#include "windows/desktop_app.hpp"

namespace orlavin::services {

bool web_server_listeners_running(const ServiceState&) {
    // Without the web server module no handle exists, so no listener can still run.
    return false;
}

WebServerStart start_saved_web_server(windows::DesktopApp& app, windows::GuiContext&) {
    const ServiceState& service = app.service;
    const Json enabled = service.webserver.value("enabled", Json(false));
    if (!enabled.is_boolean() || !enabled.get<bool>()) {
        return {};
    }
    return {platform::fail("The browser server is not available in this build."), false};
}

void start_update_check(windows::DesktopApp&, windows::GuiContext&) {
    // The update check arrives with the installers module.
}

void start_remote_access(windows::DesktopApp&, windows::GuiContext&) {
    // Remote Access arrives with the account module; without stored credentials it never runs.
}

void go_offline(windows::DesktopApp&) {
    // Only a running Remote-Access session has anything to report.
}

void start_npcap_launch(windows::DesktopApp&, windows::GuiContext&, const std::filesystem::path&) {
    // No download of the capture-driver installer exists on this platform yet.
}

void keep_finished_remote_job(windows::DesktopApp& app) {
    // The state snapshot and the browser's report come with the web module; only a
    // Remote-Access job (which needs that module) can be pending, so this keeps the id alone.
    ServiceState& service = app.service;
    FinishedRemoteJob job;
    job.id = std::move(*service.pending_remote_job);
    service.pending_remote_job.reset();
    service.finished_remote_job = std::move(job);
}

platform::Status launch_update_installer(const std::filesystem::path&) {
    return platform::fail("Installing updates is not available in this build.");
}

} // namespace orlavin::services
