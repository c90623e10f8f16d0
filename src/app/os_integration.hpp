#pragma once
// Small operating-system operations of the desktop: opening a URL, the PC's IPv4 addresses
// and LAN address text, the exit watcher, start at login and the TCP-traceroute probe.
// All but the exit watcher's thread run on the GUI thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ip_address.hpp"
#include "platform/result.hpp"

namespace orlavin::app {

class GuiContext;

// Opens `url` in the user's browser; "Could not open the web server in your browser." when
// the opener cannot be started.
platform::Status open_url(const std::string& url);

// The PC's IPv4 addresses in the system's order, without 0.0.0.0 and 127.x.x.x.
std::vector<platform::IpAddress> local_ipv4_addresses();

// "http://A:P" or "https://A:P" with the first local address (127.0.0.1 when there is none).
std::string format_lan_address(bool https, std::uint16_t port);
// The same from a given address list.
std::string format_lan_address(bool https, std::uint16_t port,
                               const std::vector<platform::IpAddress>& addresses);

// Starts the thread that turns SIGTERM, SIGINT and SIGHUP into an exit request: it sets the
// flag and wakes the frame loop.
void spawn_exit_watcher(std::shared_ptr<std::atomic<bool>> exit_requested,
                        std::shared_ptr<GuiContext> ctx);

// Creates `folder` and its parents when missing and opens it in the desktop's file manager.
platform::Status open_folder_in_explorer(const std::filesystem::path& folder);

// Start at login on or off (an XDG autostart entry; off with no entry succeeds).
platform::Status set_run_at_startup(bool on);

// Whether a TCP traceroute can run: the tool is there and may use raw sockets.
// The TCP traceroute tool: `tcptraceroute` beside the executable when that file exists, else
// the system's.
std::filesystem::path tcp_trace_tool();

bool capture_driver_installed();

} // namespace orlavin::app
