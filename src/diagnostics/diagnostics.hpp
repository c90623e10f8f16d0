#pragma once
// The diagnostics engine: runs a trace, ping or NAT test on worker threads and streams every
// line as RunEvents. Nothing here touches the GUI; the run-worker thread drives it.

#include "diagnostics/run_types.hpp"
