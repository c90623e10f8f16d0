// The desktop's Remote Access controls: the status bar's button and what it shows. The
// Remote Access view of the application is made for each use; it only refers to the state.

#include "platform/tcp_listener.hpp"
#include "remote/app_binding.hpp"
#include "services/services.hpp"

namespace orlavin::services {

namespace {

remote::RemoteAccess remote_access(app::DesktopApp& app,
                                   const std::shared_ptr<app::GuiContext>& ctx) {
    // Registration's outcome comes back as a background result; a session's job requests go
    // through the desktop-request channel like the browser's.
    remote::DesktopDispatch dispatch = [requests = app.service.request_sender,
                                        ctx](const std::string& action, const Json& params) {
        return app::dispatch_to_desktop(requests, action, params, ctx);
    };
    return remote::remote_access_of(
        app, remote::app_desktop_link(app.service, ctx, std::move(dispatch)));
}

} // namespace

void copy_device_key(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx) {
    remote::RemoteAccess access = remote_access(app, ctx);
    remote::copy_device_key(access, platform::host_name());
}

RemoteIndicators remote_indicators(const app::DesktopApp& app) {
    const app::ServiceState& service = app.service;
    const remote::RemoteStatusSnapshot snapshot =
        remote::remote_status_snapshot(service.remote_session, service.remote_error,
                                       remote::default_remote_environment().service.host);
    return {snapshot.accounts, snapshot.connected, snapshot.status};
}

} // namespace orlavin::services
