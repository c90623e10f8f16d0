// The desktop's Remote Access: the session the frame loop starts and ends, the status bar's
// button and what it shows. The Remote Access view of the application is made for each use; it
// only refers to the state. The session's worker reaches the desktop only through desktop
// requests, as a browser does; a registration's outcome comes back as a background result.

#include "platform/tcp_listener.hpp"
#include "remote/app_binding.hpp"
#include "services/services.hpp"

namespace orlavin::services {

namespace {

remote::RemoteAccess remote_access(app::DesktopApp& app,
                                   const std::shared_ptr<app::GuiContext>& ctx) {
    return remote::remote_access_of(app, remote::app_desktop_link(app.service, ctx));
}

} // namespace

void start_remote_access(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx) {
    remote::RemoteAccess access = remote_access(app, ctx);
    remote::start_remote_access(access);
}

void go_offline(app::DesktopApp& app) {
    // A worker the service has refused (401, 403) has ended; its token is of no use any more.
    const std::shared_ptr<remote::RemoteSession>& session = app.service.remote_session;
    if (session && !session->ended()) {
        remote::go_offline(*session);
    }
}

void copy_device_key(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx) {
    remote::RemoteAccess access = remote_access(app, ctx);
    remote::copy_device_key(access, platform::host_name());
}

RemoteIndicators remote_indicators(const app::DesktopApp& app) {
    const app::ServiceState& service = app.service;
    const remote::RemoteStatusSnapshot snapshot =
        remote::remote_status_snapshot(service.remote_session, service.remote_error,
                                       remote::remote_environment_of(service).service.host);
    return {snapshot.accounts, snapshot.connected, snapshot.status};
}

} // namespace orlavin::services
