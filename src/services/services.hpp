#pragma once
// The services' entry points as the frame loop calls them: desktop requests from the web
// listeners and the Remote-Access worker, results of background jobs, and the start of the
// web server, the update check, Remote Access and the installers. GUI thread only. Whatever
// may start a thread takes the shared GUI handle, which the thread keeps to wake the loop.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop_app.hpp"
#include "app/gui_context.hpp"
#include "app/service_state.hpp"
#include "platform/result.hpp"
#include "services/desktop_requests.hpp"
#include "services/state_snapshot.hpp"

namespace orlavin::services {

using app::Json;

// Completes a new application state with what the services keep in it: the device
// credentials stored in account.bin (null when they cannot be read) and the snapshot that a
// finished Remote-Access job keeps.
void prepare_service_state(app::DesktopApp& app);

// Applies one background result on the GUI thread.
void apply_background_result(app::DesktopApp& app, app::BackgroundResult result,
                             const std::shared_ptr<app::GuiContext>& ctx);

// Whether any listener thread of a stopped web server still runs.
bool web_server_listeners_running(const app::ServiceState& service);

// The outcome of starting the web server: "address in use" is told apart, since a restart
// waits for the old listeners to let go of the port.
struct WebServerStart {
    platform::Status status;
    bool address_in_use = false;
};

// Starts the web server from the kept "webserver" settings when they enable it.
WebServerStart start_saved_web_server(app::DesktopApp& app,
                                      const std::shared_ptr<app::GuiContext>& ctx);

// Starts the background update check.
void start_update_check(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx);

// Starts a Remote-Access session with the stored device credentials.
void start_remote_access(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx);

// Tells the account service that this device goes offline (at exit).
void go_offline(app::DesktopApp& app);

// Starts the download of the available update (is_update) or of the TCP traceroute tool's
// package, unless a download runs.
void start_installer_download(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx,
                              bool is_update);

// Starts the capture-driver installer that was downloaded and verified.
void start_npcap_launch(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx,
                        const std::filesystem::path& installer);

// The status bar's Remote Access button: copies the device key, or registers the PC first and
// copies the key once it comes.
void copy_device_key(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx);

// What the status bar shows of Remote Access.
struct RemoteIndicators {
    std::vector<std::string> accounts;
    bool connected = false;
    std::string status;
};
RemoteIndicators remote_indicators(const app::DesktopApp& app);

// Launches a downloaded, verified update installer.
platform::Status launch_update_installer(app::DesktopApp& app,
                                         const std::filesystem::path& installer);

} // namespace orlavin::services
