#pragma once
// The desktop's own operating-system calls: its folders, the exit-signal watcher, opening a
// URL, the PC's IPv4 addresses, the autostart entry and the TCP-traceroute rights probe.
// The exit watcher runs on its own thread; everything else is called from the GUI thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace orlavin::platform {

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread; threads started later inherit the
// mask, so main calls this first and only the exit watcher ever receives them.
void block_exit_signals();

// Starts a detached thread that waits for SIGTERM, SIGINT or SIGHUP and calls `on_signal`
// (on that thread) for each. A failure to start the thread ends the program.
void spawn_exit_watcher(std::function<void()> on_signal);

// The folder for per-user application data: LOCALAPPDATA when it is set, else the XDG
// configuration folder (XDG_CONFIG_HOME, else ~/.config); "." when neither can be found.
std::filesystem::path local_app_data_folder();

// The user's documents folder: XDG_DOCUMENTS_DIR (environment, then user-dirs.dirs), else
// ~/Documents. Fails when no home folder is known.
Result<std::filesystem::path> documents_folder();

// The running executable's path.
Result<std::filesystem::path> executable_path();

// Hands `target` (a URL or a path) to the desktop's opener (xdg-open) without a shell. A
// missing opener fails with a sentence that names it and its package.
Status open_with_desktop(const std::string& target);

// The IPv4 addresses of the PC's interfaces in the system's order, host byte order,
// without 0.0.0.0 and 127.x.x.x; duplicates stay. Empty when the list cannot be read.
std::vector<std::uint32_t> ipv4_interface_addresses();

// The autostart entry that starts `executable` with "--startup" at login:
// <XDG config folder>/autostart/Orlavin.desktop, written atomically.
std::filesystem::path autostart_entry_path();
Status write_autostart_entry(const std::filesystem::path& executable);
// Removes the entry; a missing entry counts as success.
Status remove_autostart_entry();

// The text of the autostart entry for `executable` (desktop-entry quoting applied).
std::string autostart_entry_text(const std::filesystem::path& executable);

// Whether `tool` can send raw packets for this process: it is an executable regular file
// and the process runs as root, or the file is setuid root, or it carries cap_net_raw.
bool tool_has_raw_socket_rights(const std::filesystem::path& tool);

} // namespace orlavin::platform
