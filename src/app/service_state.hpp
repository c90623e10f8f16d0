#pragma once
// The network services' part of the application state: the channels through which other
// threads reach the GUI thread, the kept "webserver" and "startup" settings, the device
// credentials, status texts, and the flags and timers the frame loop reads. GUI thread only.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "diagnostics/tools.hpp"
#include "platform/channel.hpp"
#include "platform/result.hpp"

// The running LAN web server and a running Remote-Access session: their modules, above this
// one, own them; the state only holds them.
namespace orlavin::web {
class WebServerHandle;
}
namespace orlavin::remote {
class RemoteSession;
struct RemoteEnvironment;
} // namespace orlavin::remote
// The queues the tray's handlers fill, installed once at start (tray module).
namespace orlavin::tray {
class TrayEvents;
}

namespace orlavin::app {

struct DesktopApp;
class GuiContext;
struct ServiceState;
class TrayIcon;

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A reply to a desktop request: a JSON value, or one English error sentence.
using DesktopReply = platform::Result<Json>;

// A command for the GUI thread from a web listener or the Remote-Access worker.
struct DesktopRequest {
    platform::Sender<DesktopReply> reply; // one place, made for this request
    std::string action;
    Clock::time_point deadline; // 5 s after sending
    Json params;
};

inline constexpr std::size_t desktop_request_capacity = 32;
// How long a sender waits for its reply; also the request's deadline after sending.
inline constexpr std::chrono::milliseconds desktop_request_timeout{5000};

// Any thread but the GUI thread: sends `action` with `params` to the GUI thread and waits for
// the reply, at most `timeout` once sent (a full channel makes the send itself wait for room).
// After sending it wakes the frame loop through `gui` (when given), so the request is served
// on the next frame. A closed channel, a time-out or a request dropped without a reply give
// "Desktop is busy.".
DesktopReply dispatch_to_desktop(const platform::Sender<DesktopRequest>& requests,
                                 std::string action, Json params,
                                 const std::shared_ptr<GuiContext>& gui,
                                 std::chrono::milliseconds timeout = desktop_request_timeout);

// An available update: version, installer file name and its SHA-256 in lower-case hex.
struct UpdateInfo {
    std::array<std::uint32_t, 3> version{};
    std::string file_name;
    std::string sha256;
    bool operator==(const UpdateInfo&) const = default;
};

// What a finished Remote-Access job keeps for "remote_finish".
struct FinishedRemoteJob {
    std::string id;
    Json state;
    Json report;
};

namespace results {
struct UpdateCheck {
    platform::Result<std::optional<UpdateInfo>> result;
};
struct InstallerDownload {
    platform::Result<std::filesystem::path> result;
    bool is_update = false;
};
struct DeviceKey {
    platform::Result<Json> result;
    bool copy_key = false;
};
struct NpcapLaunch {
    platform::Status result;
};
} // namespace results

// One result of a short-lived background job.
using BackgroundResult = std::variant<results::UpdateCheck, results::InstallerDownload,
                                      results::DeviceKey, results::NpcapLaunch>;

// The desktop operations a settings change and the web-server button perform. The shell puts
// the real tray in place; tests put their own operations in place of all three.
struct DesktopEffects {
    std::function<platform::Result<std::shared_ptr<TrayIcon>>(const ServiceState&)> create_tray;
    std::function<platform::Status(bool on)> set_run_at_startup;
    std::function<platform::Status(const std::string& url)> open_url;
};

// The operations of this PC; the tray reports that it is missing until the shell sets it.
DesktopEffects default_desktop_effects();

struct ServiceState {
    std::filesystem::path settings_folder;
    Json webserver;
    Json startup;
    std::shared_ptr<remote::RemoteSession> remote_session;
    // Where Remote Access talks to and keeps its secrets; none: the program's configuration.
    // Tests point it at a service of their own.
    std::shared_ptr<const remote::RemoteEnvironment> remote_environment;
    Json device_credentials; // null: not registered
    std::string remote_error;
    std::string update_status;
    std::string web_status;
    std::optional<UpdateInfo> available_update;
    std::optional<std::filesystem::path> installer_to_launch;
    std::shared_ptr<web::WebServerHandle> web_server;
    std::shared_ptr<TrayIcon> tray_icon;
    std::shared_ptr<tray::TrayEvents> tray_events; // every tray icon made reports into these
    platform::Sender<DesktopRequest> request_sender;
    platform::Receiver<DesktopRequest> request_receiver;
    platform::Sender<BackgroundResult> result_sender;
    platform::Receiver<BackgroundResult> result_receiver;
    std::optional<std::string> pending_remote_job;
    std::optional<FinishedRemoteJob> finished_remote_job;
    // The state snapshot a finished Remote-Access job keeps. The snapshot reads the web and
    // Remote-Access modules, which sit above this one, so the services module installs it
    // (services::prepare_service_state); without it the job keeps a null state.
    std::function<Json(const DesktopApp&)> job_state_snapshot;

    Clock::time_point npcap_next_probe;
    std::optional<Clock::time_point> npcap_watch_until;
    std::optional<Clock::time_point> web_restart_deadline;
    std::uint64_t run_counter = 0;
    bool hidden_to_tray = false;
    std::array<float, 2> saved_window_position{100.0f, 100.0f};
    bool first_frame_done = false;
    bool check_updates = true;
    bool npcap_installed = false;
    bool npcap_dialog_open = false;
    bool restore_requested = false;
    bool exiting = false;
    bool installer_download_busy = false;
    bool update_check_busy = false;
    bool device_key_busy = false;
    // The package tools that the installs run; tests put fakes in their place.
    diagnostics::PackageTools package_tools;
    DesktopEffects effects = default_desktop_effects();
};

// The "webserver" defaults before stored values are laid over them.
Json default_web_settings();
// The "startup" defaults.
Json default_startup_settings();

// Replaces each member of `defaults` by the stored member of the same key, whatever its type;
// other stored members are dropped. Nothing happens unless both are objects.
void merge_known_keys(Json& defaults, const Json& stored);

// The service state for the settings folder and the parsed settings.json (null when it was
// missing or invalid). Stored values count only while settings.json is a regular file.
ServiceState new_service_state(const std::filesystem::path& settings_folder, const Json& stored);

// At the end of a run for a pending Remote-Access job: keeps its id, state snapshot and
// report for "remote_finish" and clears the pending id.
void keep_finished_remote_job(DesktopApp& app);

} // namespace orlavin::app
