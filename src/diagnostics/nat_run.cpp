/*
 * Waits for the whole NAT test first, then reports from its result together with the address found
 * earlier over HTTP. The HTTP address takes precedence wherever one address has to be chosen.
 */
#include "diagnostics/nat_run.hpp"

namespace orlavin::diagnostics {

void run_nat_branch(const run::EventSender& sender, const run::StopFlag& stop,
                    const std::optional<platform::IpAddress>& http_public_ip,
                    const stun::NatTestOptions& options) {
    const stun::NatResult result = stun::run_nat_test(stop, sender, options);

    std::optional<platform::IpAddress> stun_ip;
    if (result.stun_public_endpoint) {
        stun_ip = result.stun_public_endpoint->ip;
    }
    // With an HTTP address PublicIp was already sent by the section before, so the STUN address is
    // announced only in its absence.
    if (!http_public_ip && stun_ip) {
        sender.send(run::events::PublicIp{stun_ip->to_string()});
    }
    const std::string shown = http_public_ip ? http_public_ip->to_string()
                              : stun_ip      ? stun_ip->to_string()
                                             : std::string("Unavailable");
    run::send_output(sender, run::lane_second,
                     stun::nat_summary(result) + "Public IP : " + shown + "\n");
    // Both must be known to differ; one missing address is no mismatch.
    if (http_public_ip && stun_ip && *http_public_ip != *stun_ip) {
        run::send_output(sender, run::lane_second,
                         "The HTTP public IP differs from the STUN UDP address.\n");
    }
    if (const auto advice = stun::nat_advice_index(result, http_public_ip.has_value())) {
        sender.send(run::events::NatAdvice{*advice});
    }
}

} // namespace orlavin::diagnostics
