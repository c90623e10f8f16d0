#pragma once
// The diagnostics engine: runs a trace, ping or NAT test on worker threads and streams every
// line as RunEvents. Nothing here touches the GUI; the run-worker thread drives it.

#include "diagnostics/dns.hpp"
#include "diagnostics/nslookup.hpp"
#include "diagnostics/ping.hpp"
#include "diagnostics/report_import.hpp"
#include "diagnostics/runners.hpp"
#include "diagnostics/tools.hpp"
#include "diagnostics/traces.hpp"
#include "run/run_types.hpp"

namespace orlavin::diagnostics {

// The whole run, on the run-worker thread; returns when the run is over or stopped. The
// caller sends Finished afterwards.
void run_diagnostics(run::RunConfig config, run::EventSender sender, const run::StopFlag& stop);

} // namespace orlavin::diagnostics
