// Entry points of the web server as the frame loop calls them. That module is not part of this
// build yet: nothing here pretends to run it, and a setting that asks for it gets a plain answer
// that it is not available.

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

} // namespace orlavin::services
