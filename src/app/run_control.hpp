#pragma once
// Run control: turns the form into a run on a worker thread, applies the run's events to the
// application state frame by frame, and ends the run with its statuses and saved report.
// start_run and the event handling run on the GUI thread; run_worker is the worker's body.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/result.hpp"
#include "run/run_types.hpp"

namespace orlavin::app {

struct DesktopApp;
class GuiContext;

// Events applied per frame at most.
inline constexpr std::size_t run_events_per_frame = 256;
// Targets one run takes at most.
inline constexpr std::size_t max_run_targets = 64;

// "NAT TEST": the run label of a NAT test.
std::string nat_lane_label();

// Validates the form and starts a run of `operation`; the error text changes nothing.
platform::Status start_run(DesktopApp& app, run::Operation operation,
                           const std::shared_ptr<GuiContext>& ctx);

// The run-worker thread's body: the diagnostics, then Finished and a repaint.
void run_worker(run::RunConfig config, run::EventSender sender, std::shared_ptr<run::StopFlag> stop,
                std::shared_ptr<GuiContext> ctx);

// Applies one event of the current run.
void apply_run_event(DesktopApp& app, run::RunEvent event);

// Frame step: up to 256 events of the current run; the end of the run when it finished or
// its channel disconnected.
void drain_run_events(DesktopApp& app, GuiContext& ctx);

// The end of the run: statuses, the unexpected-stop note, the report, closing after the run.
void end_run(DesktopApp& app, GuiContext& ctx, bool finished);

} // namespace orlavin::app
