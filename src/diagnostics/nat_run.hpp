#pragma once
// The NAT run's part after the public-IP section, on the run-worker thread.

#include <optional>

#include "platform/ip_address.hpp"
#include "run/run_types.hpp"
#include "stun/stun.hpp"

namespace orlavin::diagnostics {

// Runs the NAT-type test (its transcript on lane 1), then writes the summary with the public
// IP on lane 2, announces the STUN address as the public IP when the public-IP section found
// none, and sends the advice unless the test was stopped. `http_public_ip` is what the
// public-IP section found.
void run_nat_branch(const run::EventSender& sender, const run::StopFlag& stop,
                    const std::optional<platform::IpAddress>& http_public_ip,
                    const stun::NatTestOptions& options = {});

} // namespace orlavin::diagnostics
