// Remote Access as the frame loop starts and ends it. The session's worker reaches the desktop
// only through desktop requests, as a browser does; a registration's outcome comes back as a
// background result.

#include "remote/app_binding.hpp"
#include "services/services.hpp"

namespace orlavin::services {

void start_remote_access(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx) {
    remote::RemoteAccess access =
        remote::remote_access_of(app, remote::app_desktop_link(app.service, ctx));
    remote::start_remote_access(access);
}

void go_offline(app::DesktopApp& app) {
    // A worker the service has refused (401, 403) has ended; its token is of no use any more.
    const std::shared_ptr<remote::RemoteSession>& session = app.service.remote_session;
    if (session && !session->ended()) {
        remote::go_offline(*session);
    }
}

} // namespace orlavin::services
