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

#include "app/gui_context.hpp"
#include "app/lane_logs.hpp"
#include "app/sample_history.hpp"
#include "app/service_state.hpp"
#include "app/settings_form.hpp"
#include "output_style/output_style.hpp"
#include "platform/ip_address.hpp"
#include "platform/result.hpp"
#include "run/run_types.hpp"

// The drawing module's textures: made and owned by it, kept here so that dropping them makes
// the next frame load them again.
namespace orlavin::ui {
struct UiIcons;
}

namespace orlavin::app {

using run::lane_count;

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
    std::map<run::JobKey, std::string> job_transcripts;
    // The first failed write to the report storage.
    std::optional<std::string> report_write_error;

    // Ping history per lane and host.
    LiveSamples live_samples;
    DroppedSamples live_samples_dropped;
    SampleFiles sample_files;
    // What each lane's history graph last read from the sample files.
    std::array<HistoryWindows, lane_count> history_windows{};

    SettingsForm settings_form;
    ServiceState service;
    // None until the first frame draws; dropped when the capture driver turns up.
    std::shared_ptr<const ui::UiIcons> ui_icons;

    std::array<std::string, lane_count> lane_statuses{"Ready", "Ready", "Ready"};
    // Host to its ping lines, each capped by append_capped.
    std::map<std::string, std::string> ping_logs;
    std::optional<std::string> selected_ping_host;

    // Set by the exit watcher; the frame loop turns it into a graceful exit.
    std::shared_ptr<std::atomic<bool>> exit_requested = std::make_shared<std::atomic<bool>>(false);
    std::string main_status =
        "Ready — TCP traceroute may require running this app as administrator.";
    std::shared_ptr<run::StopFlag> stop_flag = std::make_shared<run::StopFlag>(false);
    // Present exactly while a run is active.
    std::optional<run::EventReceiver> current_run;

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
    run::Operation last_operation = run::Operation::Trace;
    std::optional<platform::IpAddress> public_ip;
    std::optional<std::uint8_t> nat_advice;

    bool run_active() const { return current_run.has_value(); }
};

} // namespace orlavin::app
