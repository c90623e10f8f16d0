#pragma once
// DesktopApp: the one record of application state, built by create_app and owned by the GUI
// thread, which runs `update` once per frame. Other threads reach it only through channels,
// the shared flags and repaint requests. The drawing code reads and writes its fields.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/run_types.hpp"
#include "output_style/output_style.hpp"
#include "platform/ip_address.hpp"
#include "platform/result.hpp"
#include "services/services.hpp"
#include "ui/icons.hpp"
#include "windows/gui_context.hpp"
#include "windows/lane_logs.hpp"
#include "windows/sample_history.hpp"

namespace orlavin::windows {

using diagnostics::lane_count;

// Done and total of a lane's progress.
struct LaneProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

struct DesktopApp {
    // Form texts.
    std::string destinations_text;
    std::string tcp_ports_text = "443";
    std::string output_folder;
    std::string run_label; // first destination's host or "NAT TEST"

    // Lane 0 information, lanes 1 and 2 the two panes; capped by append_capped.
    std::array<std::string, lane_count> lane_logs;
    output_style::HostColours host_colours;
    // The current or last run's full output; none before the first run.
    std::optional<ReportStorage> report_storage;
    std::map<diagnostics::JobKey, std::string> job_transcripts;
    // The first failed write to the report storage.
    std::optional<std::string> report_write_error;

    // Ping history per lane and host.
    LiveSamples live_samples;
    SampleFiles sample_files;

    services::ServiceState service;
    // None until the first frame draws; dropped when the capture driver turns up.
    std::optional<ui::UiIcons> ui_icons;

    std::array<std::string, lane_count> lane_statuses{"Ready", "Ready", "Ready"};
    // Host to its ping lines, each capped by append_capped.
    std::map<std::string, std::string> ping_logs;
    std::optional<std::string> selected_ping_host;

    // Set by the exit watcher; the frame loop turns it into a graceful exit.
    std::shared_ptr<std::atomic<bool>> exit_requested = std::make_shared<std::atomic<bool>>(false);
    std::string main_status =
        "Ready — TCP traceroute may require running this app as administrator.";
    std::shared_ptr<diagnostics::StopFlag> stop_flag =
        std::make_shared<diagnostics::StopFlag>(false);
    // Present exactly while a run is active.
    std::optional<diagnostics::EventReceiver> current_run;

    // Graph history position per lane: a sample index, or none for the live view.
    std::array<std::optional<std::uint64_t>, lane_count> graph_history_position{};
    std::array<LaneProgress, lane_count> progress{};
    std::uint64_t command_failures = 0; // command errors and skips of the run
    bool public_info = true;
    bool include_local_info = true;
    bool include_nslookup = true;
    bool trace_all_ips = false;
    bool enable_tracert = true;
    bool enable_tracetcp = false;
    std::array<bool, lane_count> graph_toggles{};
    bool report_save_failed = false;
    bool closing_after_run = false;
    diagnostics::Operation last_operation = diagnostics::Operation::Trace;
    std::optional<platform::IpAddress> public_ip;
    std::optional<std::uint8_t> nat_advice;

    bool run_active() const { return current_run.has_value(); }
};

// Builds the application state: settings read from the settings folder, form defaults, the
// service state, and the exit watcher started. `settings_folder` is normally
// settings_folder_path(); tests pass their own.
std::unique_ptr<DesktopApp> create_app(std::shared_ptr<GuiContext> ctx,
                                       const std::filesystem::path& settings_folder);

// LOCALAPPDATA/Orlavin when that variable is set, else the XDG configuration folder/Orlavin.
std::filesystem::path settings_folder_path();

// Whether any argument is exactly "--startup" / "--offline".
bool has_startup_arg(const std::vector<std::string>& arguments);
bool has_offline_arg(const std::vector<std::string>& arguments);

// One frame of the application, steps in their fixed order.
void update(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx);

// The end of the program: tray icon removed, window hidden, settings saved, Remote Access
// told that the device goes offline.
void on_exit(DesktopApp& app, GuiContext& ctx);

// Graceful exit: with a run active the run is stopped and the window closes after its report
// was saved; otherwise the window closes now.
void request_exit(DesktopApp& app, GuiContext& ctx);

// Brings a window hidden to the tray back to its saved position, then focuses it.
void restore_window(DesktopApp& app, GuiContext& ctx);

// Hides the main window to the tray, keeping its position for the restore.
void hide_to_tray(DesktopApp& app, GuiContext& ctx);

} // namespace orlavin::windows
