#pragma once
// Settings changes and control of the LAN web server from the desktop: applying posted or
// saved web-server and start-up settings, starting the saved server, the restart from the
// status bar with port fallback, and the local address of the running server. GUI thread only.

#include <memory>
#include <optional>
#include <string>

#include "app/desktop_app.hpp"
#include "app/gui_context.hpp"
#include "platform/result.hpp"

namespace orlavin::services {

using app::Json;

// How long a settings change waits for the old listeners to let go of their ports.
inline constexpr std::chrono::seconds web_restart_wait{6};

// Checks, saves and takes on new "webserver" and "startup" values and the update flag. The
// first failure returns its sentence with every kept value, the tray icon, the autostart entry
// and the server as they were. A changed web server is stopped here and started again by the
// frame loop's pending restart; no plain password is ever kept or written.
platform::Status apply_settings_update(app::DesktopApp& app, Json webserver, Json startup,
                                       bool check_updates);

// The address of the running server on this PC (127.0.0.1 with the HTTPS port when HTTPS is
// on), or none while it is stopped or a restart is pending.
std::optional<std::string> local_server_url(const app::DesktopApp& app);

// The web-server button: opens the running server in the browser, or starts it from the kept
// settings with port fallback, keeps and saves the bound ports and copies its LAN address. The
// outcome is shown in the main status text.
void restart_web_server(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx);

} // namespace orlavin::services
