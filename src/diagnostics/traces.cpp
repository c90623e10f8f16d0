/*
 * Runs the traceroutes of a run in up to two lanes and streams their transcripts as events.
 * run_traces reports the last DNS progress, takes the totals and hands over to trace_scope, which
 * picks the jobs from two config switches and, when both are on, runs them side by side. Each job
 * walks hosts, then addresses, and in the TCP lane also ports. It tags its output with a JobKey
 * made of those positions, so text from both lanes can interleave and still be told apart. The
 * jobs share only const inputs and the stop flag, which they check before each item.
 */
#include "diagnostics/traces.hpp"

#include <algorithm>
#include <cstddef>

#include "diagnostics/runners.hpp"
#include "diagnostics/tools.hpp"
#include "platform/ip_address.hpp"
#include "platform/threads.hpp"
#include "platform/utf8.hpp"

namespace orlavin::diagnostics {

namespace {

// Counts finished items of one lane; an item that ended at a stop is not counted.
class LaneProgress {
public:
    LaneProgress(unsigned lane, std::uint64_t total) : lane_(lane), total_(total) {}

    // Sends a Progress event in either case; after a stop it repeats the old count. With 2 of 6
    // done, a finished item reports 3 of 6 and one cut short by a stop reports 2 of 6.
    void item_done(const run::EventSender& sender, const run::StopFlag& stop) {
        if (!run::stopped(stop)) {
            ++done_;
        }
        sender.send(run::events::Progress{lane_, done_, total_});
    }

private:
    unsigned lane_;
    // Needs no lock: each job keeps its own LaneProgress on its own stack.
    std::uint64_t done_ = 0;
    std::uint64_t total_;
};

// Hands the same string to both text parameters of send_job_output_str, so the two can never
// differ for trace items.
void send_item_text(const run::EventSender& sender, run::JobKey key, std::string_view text) {
    run::send_job_output_str(sender, key, text, text);
}

void icmp_trace_job(const run::EventSender& sender, const run::StopFlag& stop,
                    const std::vector<std::string>& hosts, const TraceTargets& trace_targets,
                    std::uint64_t total) {
    LaneProgress progress(run::lane_first, total);
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const auto addresses = trace_addresses(trace_targets, hosts[i]);
        // Address positions are one-based in the key while host positions are zero-based, hence
        // the n - 1 below.
        for (std::size_t n = 1; n <= addresses.size(); ++n) {
            // Checked before the banner goes out, so a stop seen here leaves no heading for an
            // item that never starts.
            if (run::stopped(stop)) {
                return;
            }
            const auto& address = addresses[n - 1];
            // The last part is the port position in the TCP lane; ICMP items have no port and use
            // 0.
            const run::JobKey key{i, n, run::lane_first, 0};
            send_item_text(sender, key,
                           section_banner(trace_item_title(hosts[i], address)) +
                               icmp_trace_echo(address));
            const auto command = icmp_trace_command(address);
            // A failed trace does not end the lane: the closing blank line and the progress step
            // still follow, and the next address is tried.
            if (!run_streamed_command(command.program, command.args, stop, command.limit, sender,
                                      key)) {
                sender.send(run::events::CommandFailed{});
            }
            send_item_text(sender, key, "\n");
            progress.item_done(sender, stop);
        }
    }
}

// One item is one address and port pair, so a host with 2 addresses and 3 ports gives 6 items, and
// a host without a matching target gives none.
void tcp_trace_job(const run::RunConfig& config, const run::EventSender& sender,
                   const run::StopFlag& stop, const std::vector<std::string>& hosts,
                   const TraceTargets& trace_targets, std::uint64_t total) {
    LaneProgress progress(run::lane_second, total);
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        // Ports keep the order of config.targets, and duplicates stay. Targets a:80, b:22, a:443
        // give host a the ports 80 and 443 at positions 0 and 1.
        std::vector<std::uint16_t> ports;
        for (const auto& target : config.targets) {
            if (target.host == hosts[i]) {
                ports.push_back(target.port);
            }
        }
        const auto addresses = trace_addresses(trace_targets, hosts[i]);
        for (std::size_t n = 1; n <= addresses.size(); ++n) {
            const auto& address = addresses[n - 1];
            for (std::size_t p = 0; p < ports.size(); ++p) {
                if (run::stopped(stop)) {
                    return;
                }
                const run::JobKey key{i, n, run::lane_second, p};
                std::string head;
                if (config.enable_tracert) {
                    // The ICMP lane beside this one carries the title; a rule parts the items.
                    head = "\n" + std::string(55, '-') + "\n\n";
                } else if (p == 0) {
                    // Without the ICMP lane this lane shows the title itself, once per address;
                    // later ports of that address get no heading of their own.
                    head = section_banner(trace_item_title(hosts[i], address));
                }
                if (ports.size() > 1) {
                    head += "TCP Port : " + std::to_string(ports[p]) + "\n\n";
                }
                // A skipped address is reported as failed but still goes through item_done below,
                // so it counts towards the lane's progress like a traced one.
                if (platform::parse_ipv6(address)) {
                    send_item_text(sender, key,
                                   head + "[TCP trace skipped: bundled tracetcp supports IPv4 "
                                          "targets only.]\n");
                    sender.send(run::events::CommandFailed{});
                } else {
                    send_item_text(sender, key, head + tcp_trace_echo(address, ports[p]));
                    const auto command = tcp_trace_command(config.tracetcp_path, address, ports[p]);
                    if (!run_streamed_command(command.program, command.args, stop, command.limit,
                                              sender, key)) {
                        sender.send(run::events::CommandFailed{});
                    }
                }
                send_item_text(sender, key, "\n");
                progress.item_done(sender, stop);
            }
        }
    }
}

} // namespace

std::string section_banner(std::string_view title) {
    const std::size_t n = platform::code_point_count(title);
    // Counts code points, not bytes, so the three-byte dash in a title takes one column. A title
    // of 20 gives b = 35: a rule of 55, then 17 dashes, the title and 18 dashes. From 45 on b
    // stays 10, which also keeps 55 - n from wrapping below zero.
    const std::size_t b = n >= 45 ? 10 : 55 - n;
    std::string banner = "\n";
    banner.append(n + b, '-');
    banner += '\n';
    banner.append(b / 2, '-');
    banner += title;
    banner.append(b - b / 2, '-');
    banner += '\n';
    return banner;
}

std::string trace_item_title(std::string_view host, std::string_view address) {
    if (host == address) {
        return std::string(host);
    }
    std::string title(host);
    title += " \u2014 IPv4 ";
    title += address;
    return title;
}

void trace_scope(const run::RunConfig& config, const run::EventSender& sender,
                 const run::StopFlag& stop, const std::vector<std::string>& hosts,
                 const TraceTargets& trace_targets, std::uint64_t icmp_total,
                 std::uint64_t tcp_total) {
    // Each job holds a sender of its own. The TCP job runs on this thread, so at most one
    // thread is started: when that start fails nothing runs yet, and the failure ends the run
    // (run_diagnostics) instead of leaving a job behind that nothing stops.
    const auto icmp_job = [&, job_sender = sender] {
        icmp_trace_job(job_sender, stop, hosts, trace_targets, icmp_total);
    };
    const auto tcp_job = [&, job_sender = sender] {
        tcp_trace_job(config, job_sender, stop, hosts, trace_targets, tcp_total);
    };
    if (config.enable_tracert && config.enable_tracetcp) {
        // The thread object needs a name: its destructor joins at the end of this block, after
        // tcp_job has returned. A temporary would join at once and run the lanes one after the
        // other. The join also keeps everything icmp_job captured by reference alive for as long
        // as it runs.
        const std::jthread icmp = platform::start_thread(icmp_job);
        tcp_job();
    } else if (config.enable_tracert) {
        icmp_job();
    } else if (config.enable_tracetcp) {
        tcp_job();
    }
}

void run_traces(const run::RunConfig& config, const run::EventSender& sender,
                const run::StopFlag& stop, const std::vector<std::string>& hosts,
                const DnsLookups& lookups) {
    // Sent before a lane starts, so the DNS progress comes ahead of all trace output.
    send_final_dns_progress(lookups, sender);
    // Computed from the same hosts and trace targets that the jobs walk; the two have to agree for
    // the progress counts to fit.
    const auto totals = trace_totals(config.targets, hosts, lookups.trace_targets);
    trace_scope(config, sender, stop, hosts, lookups.trace_targets, totals.icmp, totals.tcp);
}

} // namespace orlavin::diagnostics
