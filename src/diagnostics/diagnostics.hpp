#pragma once
// The diagnostics engine: runs a trace, ping or NAT test on worker threads and streams every
// line as RunEvents. Nothing here touches the GUI; the run-worker thread drives it.

#include <string_view>

#include "diagnostics/dns.hpp"
#include "diagnostics/nslookup.hpp"
#include "diagnostics/ping.hpp"
#include "diagnostics/report_import.hpp"
#include "diagnostics/runners.hpp"
#include "diagnostics/tools.hpp"
#include "diagnostics/traces.hpp"
#include "run/run_types.hpp"

namespace orlavin::diagnostics {

// The lane-1 note of a run that ended for a fault of its own rather than its end or a stop.
inline constexpr std::string_view unexpected_stop_note = "\n[The test stopped unexpectedly.]\n";

// The whole run, on the run-worker thread; returns when the run is over or stopped, or after
// the unexpected-stop note when a thread it needs cannot be started. The caller sends Finished
// afterwards.
void run_diagnostics(run::RunConfig config, run::EventSender sender, const run::StopFlag& stop);

} // namespace orlavin::diagnostics
