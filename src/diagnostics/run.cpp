#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "diagnostics/diagnostics.hpp"
#include "diagnostics/info_sections.hpp"
#include "diagnostics/nat_run.hpp"
#include "platform/config.hpp"

namespace orlavin::diagnostics {

namespace {

void run_sections(const run::RunConfig& config, const run::EventSender& sender,
                  const run::StopFlag& stop) {
    // The ping run holds its pings until 5 s after this moment when public_info is set.
    const auto run_started = std::chrono::steady_clock::now();

    // Ping and NAT runs always collect it: the ping run needs the gateway.
    std::optional<platform::IpAddress> default_gateway;
    if (config.operation != run::Operation::Trace || config.include_local_info) {
        default_gateway = local_network_section(config, sender, stop);
    }

    const auto public_ip = public_ip_section(config, sender, stop, platform::config());
    if (run::stopped(stop)) {
        return;
    }

    if (config.operation == run::Operation::Nat) {
        run_nat_branch(sender, stop, public_ip);
        return;
    }

    // Ping and trace runs: the DNS lookups over the distinct hosts; a stop ends the run.
    const auto hosts = distinct_hosts(config.targets);
    const auto lookups = run_dns_lookups(config, hosts, sender, stop);
    if (lookups.stopped) {
        return;
    }

    if (config.operation == run::Operation::Trace) {
        run_traces(config, sender, stop, hosts, lookups);
        return;
    }

    // The ping run: its header, the hold for public_info, and the ping fan-out over `hosts`
    // with `default_gateway`.
    run_ping(config, hosts, run_started, default_gateway, sender, stop);
}

} // namespace

void run_diagnostics(run::RunConfig config, run::EventSender sender, const run::StopFlag& stop) {
    try {
        run_sections(config, sender, stop);
    } catch (const std::system_error&) {
        // A helper thread that could not be started (the system is out of threads): nothing of
        // the run is left running, and it ends with the note of a run that stopped unexpectedly.
        run::send_output(sender, run::lane_first, std::string(unexpected_stop_note));
    }
}

} // namespace orlavin::diagnostics
