#pragma once
// Remote Access bound to the running program: the DesktopLink over the application's channels
// and shared GUI handle, and the RemoteAccess view of DesktopApp. Both are made on the GUI
// thread; the link is then shared with the session worker and the registration thread.

#include <functional>
#include <memory>
#include <string>

#include "app/desktop_app.hpp"
#include "app/gui_context.hpp"
#include "app/service_state.hpp"
#include "remote/access.hpp"

namespace orlavin::remote {

// Sends one desktop request and waits for its reply, as dispatch_to_desktop does with the
// request channel's sender.
using DesktopDispatch =
    std::function<app::DesktopReply(const std::string& action, const Json& params)>;

// Requests go through `dispatch`; a registration's outcome goes on the background-result
// channel as DeviceKey; repaints and the clipboard through `ctx`.
std::shared_ptr<DesktopLink> app_desktop_link(const app::ServiceState& service,
                                              std::shared_ptr<app::GuiContext> ctx,
                                              DesktopDispatch dispatch);
// The same with requests sent on the state's request channel (dispatch_to_desktop), which
// also wakes the frame loop through `ctx`.
std::shared_ptr<DesktopLink> app_desktop_link(const app::ServiceState& service,
                                              std::shared_ptr<app::GuiContext> ctx);

// The environment the state names, else the program's.
const RemoteEnvironment& remote_environment_of(const app::ServiceState& service);

// The Remote Access members of `app` (its service state and main status line), in the
// environment its state names.
RemoteAccess remote_access_of(app::DesktopApp& app, std::shared_ptr<DesktopLink> link);
RemoteAccess remote_access_of(app::DesktopApp& app, std::shared_ptr<DesktopLink> link,
                              const RemoteEnvironment& env);

} // namespace orlavin::remote
