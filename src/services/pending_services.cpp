// Entry points of the web server and Remote Access as the frame loop calls them. Those modules are
// not part of this build yet: nothing here pretends to run them, and a setting that asks for one
// gets a plain answer that it is not available.

#include "services/services.hpp"

namespace orlavin::services {

bool web_server_listeners_running(const app::ServiceState&) {
    // Without the web server module no handle exists, so no listener can still run.
    return false;
}

WebServerStart start_saved_web_server(app::DesktopApp& app,
                                      const std::shared_ptr<app::GuiContext>&) {
    const app::ServiceState& service = app.service;
    const Json enabled = service.webserver.value("enabled", Json(false));
    if (!enabled.is_boolean() || !enabled.get<bool>()) {
        return {};
    }
    return {platform::fail("The browser server is not available in this build."), false};
}

void start_remote_access(app::DesktopApp&, const std::shared_ptr<app::GuiContext>&) {
    // Remote Access arrives with the account module; without stored credentials it never runs.
}

void go_offline(app::DesktopApp&) {
    // Only a running Remote-Access session has anything to report.
}

} // namespace orlavin::services
