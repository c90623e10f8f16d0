/*
 * Starts test runs, brings their events to the GUI thread and closes them. start_run checks the
 * form, resets the run's state and detaches a worker, which sends events through a channel.
 * drain_run_events applies a bounded number of them per call, each through the `apply` overload
 * for its type. Finished or a closed channel leads to end_run, which settles the statuses, saves
 * the report and completes a waiting close. The worker never touches DesktopApp: it shares only
 * the channel, the stop flag and the context.
 */
#include "app/run_control.hpp"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <type_traits>

#include "app/desktop_app.hpp"
#include "app/os_integration.hpp"
#include "app/report_files.hpp"
#include "app/window_state.hpp"
#include "output_style/output_style.hpp"
#include "platform/config.hpp"
#include "platform/desktop_os.hpp"
#include "targets/targets.hpp"

namespace orlavin::app {

namespace {

using run::Operation;
namespace events = run::events;

constexpr std::string_view em_dash = " \xE2\x80\x94 ";

// With 3 of 10 done, lane 0 reads "3/10 DNS lookups" and the other lanes "3/10 traces processed".
std::string progress_suffix(unsigned lane, const LaneProgress& progress) {
    return std::to_string(progress.done) + "/" + std::to_string(progress.total) +
           (lane == 0 ? " DNS lookups" : " traces processed");
}

void apply(DesktopApp& app, events::Output& event) {
    assert(event.lane < lane_count);
    append_output_line(app, event.lane, event.text);
    app.lane_statuses[event.lane] = "Running\xE2\x80\xA6";
}

// One event carries two texts: lane_text for the pane and job_text for the job's transcript.
// Neither goes to the lane's storage file; open_report_reader reads the transcripts instead. The
// first event of a key creates its transcript.
void apply(DesktopApp& app, events::JobOutput& event) {
    const auto lane = static_cast<unsigned>(event.key.lane);
    assert(lane < lane_count);
    append_capped(app.lane_logs[lane], event.lane_text);
    app.job_transcripts[event.key] += event.job_text;
}

void apply(DesktopApp& app, events::Progress& event) {
    assert(event.lane < lane_count);
    app.progress[event.lane] = {event.done, event.total};
    // A total of zero means that there is no count to show yet, so the status stays a plain
    // "Running".
    app.lane_statuses[event.lane] = event.total == 0
                                        ? std::string("Running")
                                        : "Running" + std::string(em_dash) +
                                              progress_suffix(event.lane, app.progress[event.lane]);
}

void apply(DesktopApp& app, events::CommandFailed&) {
    ++app.command_failures;
}

void apply(DesktopApp& app, events::PublicIp& event) {
    app.public_ip = platform::parse_ip_address(event.address);
}

void apply(DesktopApp& app, events::HostSeen& event) {
    // Called for its effect on host_colours, which start_run empties for each run.
    output_style::host_colour(app.host_colours, event.address);
}

void apply(DesktopApp& app, events::PingSample& event) {
    assert(event.lane < lane_count);
    // A failed store shows in the lane status only; the sample still goes to the live view below.
    if (platform::Status stored =
            store_sample(app.sample_files, event.lane, event.host, event.rtt_ms);
        !stored.ok()) {
        app.lane_statuses[event.lane] = "Graph history unavailable: " + stored.error();
    }
    if (keep_live_sample(app.live_samples, event.lane, event.host, event.rtt_ms)) {
        // The first drop for a host creates its counter at zero before adding one.
        ++app.live_samples_dropped[event.lane][event.host];
    }
}

void apply(DesktopApp& app, events::PingLog& event) {
    append_capped(app.ping_logs[event.host], event.line);
}

void apply(DesktopApp& app, events::NatAdvice& event) {
    app.nat_advice = event.index;
    std::string paragraph = "\n";
    paragraph += output_style::nat_advice_text(event.index);
    paragraph += "\n";
    // Goes through append_output_line so that the advice reaches the lane's storage file as well
    // as its pane.
    append_output_line(app, run::lane_second, paragraph);
}

void apply(DesktopApp&, events::Finished&) {
    // The frame loop ends the run on Finished before applying events.
}

} // namespace

std::string nat_lane_label() {
    return "NAT TEST";
}

// Every check that can refuse comes before the reset, so after a refusal the previous run's report
// and logs are still there. The caller must not start a second run while one is active, since the
// receiver and the storage are replaced.
platform::Status start_run(DesktopApp& app, Operation operation,
                           const std::shared_ptr<GuiContext>& ctx) {
    std::vector<targets::Target> run_targets;
    const bool tcp_trace = operation == Operation::Trace && app.enable_tracetcp;
    if (operation != Operation::Nat) {
        // Without a TCP trace the ports field is not parsed, so a mistake in it cannot block other
        // runs; 443 fills the port of the targets.
        std::vector<std::uint16_t> ports{443};
        if (tcp_trace) {
            platform::Result<std::vector<std::uint16_t>> parsed =
                targets::parse_tcp_ports(app.tcp_ports_text);
            if (!parsed) {
                return platform::fail(parsed.error());
            }
            ports = std::move(parsed).value();
        }
        // A blank field means the configured default destination; the form text itself is not
        // changed.
        const std::string destinations = targets::trim_white_space(app.destinations_text).empty()
                                             ? platform::config().default_destination
                                             : app.destinations_text;
        platform::Result<std::vector<targets::Target>> parsed =
            targets::parse_destinations(destinations, ports);
        if (!parsed) {
            return platform::fail(parsed.error());
        }
        if (parsed->size() > max_run_targets) {
            return platform::fail("Enter at most 64 destination and port pairs.");
        }
        run_targets = std::move(parsed).value();
    }
    if (targets::trim_white_space(app.output_folder).empty()) {
        return platform::fail("Enter a report folder.");
    }
    // Looked up for every run because the path goes into the run's configuration; its presence and
    // rights matter only for a TCP trace.
    std::filesystem::path tool = tcp_trace_tool();
    if (tcp_trace) {
        std::error_code ec;
        // With the error code overload, a path that cannot be examined counts as missing instead
        // of throwing.
        if (!std::filesystem::is_regular_file(tool, ec)) {
            return platform::fail("tracetcp.exe is missing.");
        }
        if (!capture_driver_installed()) {
            // The one change a refused start makes to the app: it asks for the driver dialog.
            app.service.npcap_dialog_open = true;
            return platform::fail("TCP Trace Route requires Npcap.");
        }
    }
    // The last step that can refuse. The new files are held in a local until they all exist, so a
    // failure keeps the old storage.
    platform::Result<ReportStorage> storage = open_report_storage();
    if (!storage) {
        return platform::fail(storage.error());
    }

    // Replacing the old storage drops the previous run's files, so from here on its report can no
    // longer be read.
    app.report_storage = std::move(storage).value();
    app.report_write_error.reset();
    app.job_transcripts.clear();
    app.progress = {};
    app.command_failures = 0;
    app.last_operation = operation;
    app.graph_toggles = {};
    app.report_save_failed = false;
    app.lane_statuses[0] = "Waiting\xE2\x80\xA6";
    // "Disabled" is more than a label: end_run compares against this exact text to leave the lane
    // alone. A NAT run disables neither lane.
    app.lane_statuses[1] =
        operation == Operation::Trace && !app.enable_tracert ? "Disabled" : "Waiting\xE2\x80\xA6";
    app.lane_statuses[2] =
        operation == Operation::Trace && !app.enable_tracetcp ? "Disabled" : "Waiting\xE2\x80\xA6";
    app.run_label = run_targets.empty() ? nat_lane_label() : run_targets.front().host;
    app.public_ip.reset();
    for (std::string& log : app.lane_logs) {
        log.clear();
    }
    app.nat_advice.reset();
    app.host_colours.clear();
    app.live_samples = {};
    app.live_samples_dropped = {};
    app.history_windows = {};
    app.sample_files = {};
    app.ping_logs.clear();
    app.graph_history_position = {};
    app.selected_ping_host.reset();
    app.main_status = "Collecting network information\xE2\x80\xA6";
    // A fresh flag rather than a cleared one: a worker that still holds the old flag keeps seeing
    // its own stop.
    app.stop_flag = std::make_shared<run::StopFlag>(false);
    auto [sender, receiver] = platform::make_channel<run::RunEvent>();
    // From here run_active() is true, before the worker exists.
    app.current_run = std::move(receiver);
    ++app.service.run_counter;

    // The options are copied, so changes to the form during the run do not reach the worker.
    run::RunConfig config;
    config.targets = std::move(run_targets);
    config.tracetcp_path = std::move(tool);
    config.public_info = app.public_info;
    config.include_local_info = app.include_local_info;
    config.include_nslookup = app.include_nslookup;
    config.trace_all_ips = app.trace_all_ips;
    config.enable_tracert = app.enable_tracert;
    config.enable_tracetcp = app.enable_tracetcp;
    config.operation = operation;
    try {
        // Detached, so the worker must own what it uses: the moved configuration and sender, and
        // its own shares of the flag and the context. No usable sender stays here, otherwise the
        // channel could not close when the worker ends.
        std::thread(run_worker, std::move(config), std::move(sender), app.stop_flag, ctx).detach();
    } catch (const std::system_error&) {
        // The app already counts as running and no worker would ever end that, so the program
        // stops here.
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
    return {};
}

void run_worker(run::RunConfig config, run::EventSender sender, std::shared_ptr<run::StopFlag> stop,
                std::shared_ptr<GuiContext> ctx) {
    try {
        // The engine gets a copy of the sender; this one is kept for sending Finished after the
        // engine returns.
        ctx->run_engine(std::move(config), sender, *stop);
    } catch (const std::exception& error) {
        // Without Finished the GUI sees the channel close and notes the unexpected stop.
        std::fprintf(stderr, "The test stopped unexpectedly: %s\n", error.what());
        ctx->request_repaint();
        return;
    }
    sender.send(events::Finished{});
    // Also wakes a window hidden to the tray, so a stopped run finishes without input.
    ctx->request_repaint();
}

// The variant's type selects the overload, so a new event type without an `apply` does not
// compile.
void apply_run_event(DesktopApp& app, run::RunEvent event) {
    std::visit([&app](auto& e) { apply(app, e); }, event);
}

void drain_run_events(DesktopApp& app, GuiContext& ctx) {
    // The cap keeps a burst of output from holding up a frame; what is left waits in the channel
    // for the next call. current_run is tested each time because end_run clears it.
    for (std::size_t i = 0; i < run_events_per_frame && app.current_run; ++i) {
        std::optional<run::RunEvent> event = app.current_run->try_recv();
        if (!event) {
            // Asked only when no event is waiting. An open, empty channel just means that the
            // worker has nothing new, so the run goes on.
            if (app.current_run->closed()) {
                end_run(app, ctx, false);
            }
            return;
        }
        if (std::holds_alternative<events::Finished>(*event)) {
            end_run(app, ctx, true);
            return;
        }
        apply_run_event(app, std::move(*event));
    }
}

void end_run(DesktopApp& app, GuiContext& ctx, bool finished) {
    // Dropped first, so run_active() is already false during the saving and closing below.
    app.current_run.reset();
    const std::string word = app.stop_flag->load() ? "Stopped" : "Finished";
    for (unsigned lane = 0; lane < lane_count; ++lane) {
        if (app.lane_statuses[lane] == "Disabled") {
            continue;
        }
        // Replaces the last running text: a lane with 10 of 10 traces ends as "Finished — 10/10
        // traces processed", one without a total as the bare word.
        app.lane_statuses[lane] =
            app.progress[lane].total > 0
                ? word + std::string(em_dash) + progress_suffix(lane, app.progress[lane])
                : word;
    }
    if (!finished) {
        append_output_line(app, run::lane_first, "\n[The test stopped unexpectedly.]\n");
    }
    const bool saved = save_report(app);
    // Done after the save, whether or not it worked, so main_status already tells the outcome.
    if (app.service.pending_remote_job) {
        app::keep_finished_remote_job(app);
    }
    if (app.closing_after_run) {
        // The program exits only once the report is saved. Otherwise the window comes back, where
        // main_status shows the error and another folder can be chosen.
        if (saved) {
            request_exit(app, ctx);
        } else {
            app.service.exiting = false;
            restore_window(app, ctx);
        }
        // Cleared in both cases, so that a later run does not close the program by itself.
        app.closing_after_run = false;
    }
}

} // namespace orlavin::app
