/*
 * Carries out the desktop's operating-system chores through the platform layer and hands failures
 * back as status texts. The functions keep no state of their own. Only the exit watcher works
 * across threads, through a shared flag and a repaint request. The driver probe and start_run both
 * take the tool's path from tcp_trace_tool, so they look at the same program.
 */
#include "app/os_integration.hpp"

#include <system_error>

#include "app/gui_context.hpp"
#include "diagnostics/tools.hpp"
#include "platform/desktop_os.hpp"
#include "platform/os_error.hpp"

namespace orlavin::app {

platform::Status open_folder_in_explorer(const std::filesystem::path& folder) {
    // An empty path names no folder to create, and cannot be made absolute.
    if (folder.empty()) {
        return platform::fail("cannot make an empty path absolute");
    }
    std::error_code error;
    // A folder that exists already is no error here, so one call serves both cases.
    std::filesystem::create_directories(folder, error);
    if (error) {
        return platform::fail(platform::os_error_text(error.value()));
    }
    // Resolved against this process's current directory, so the opener gets a path that does not
    // depend on its own.
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) {
        return platform::fail(platform::os_error_text(error.value()));
    }
    return platform::open_with_desktop(absolute.string());
}

platform::Status open_url(const std::string& url) {
    if (!platform::open_with_desktop(url).ok()) {
        // The platform's error text is replaced by one fixed sentence for the user.
        return platform::fail("Could not open the web server in your browser.");
    }
    return {};
}

std::vector<platform::IpAddress> local_ipv4_addresses() {
    std::vector<platform::IpAddress> addresses;
    for (std::uint32_t value : platform::ipv4_interface_addresses()) {
        addresses.push_back(platform::IpAddress::v4(value));
    }
    return addresses;
}

std::string format_lan_address(bool https, std::uint16_t port,
                               const std::vector<platform::IpAddress>& addresses) {
    // Only the first address is used, however many there are; the loopback fallback is reachable
    // from this PC alone.
    const std::string host =
        addresses.empty() ? std::string("127.0.0.1") : addresses.front().to_string();
    return std::string(https ? "https" : "http") + "://" + host + ":" + std::to_string(port);
}

std::string format_lan_address(bool https, std::uint16_t port) {
    return format_lan_address(https, port, local_ipv4_addresses());
}

void spawn_exit_watcher(std::shared_ptr<std::atomic<bool>> exit_requested,
                        std::shared_ptr<GuiContext> ctx) {
    // The callback holds its own shares of the flag and the context, so both stay alive as long as
    // the watcher may call it.
    platform::spawn_exit_watcher(
        [exit_requested = std::move(exit_requested), ctx = std::move(ctx)] {
            // Stored before the repaint request, so that the frame it wakes already finds the flag
            // set.
            exit_requested->store(true);
            ctx->request_repaint();
        });
}

platform::Status set_run_at_startup(bool on) {
    if (!on) {
        return platform::remove_autostart_entry();
    }
    platform::Result<std::filesystem::path> exe = platform::executable_path();
    if (!exe) {
        return platform::fail(exe.error());
    }
    return platform::write_autostart_entry(*exe);
}

std::filesystem::path tcp_trace_tool() {
    platform::Result<std::filesystem::path> exe = platform::executable_path();
    // When the executable's own path is unknown, an empty folder is passed on instead of failing.
    return diagnostics::tcp_trace_program(exe.ok() ? exe->parent_path() : std::filesystem::path());
}

bool capture_driver_installed() {
    return platform::tool_has_raw_socket_rights(tcp_trace_tool());
}

} // namespace orlavin::app
