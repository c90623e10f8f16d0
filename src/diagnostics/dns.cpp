/*
 * Turns the run's hosts into DNS output, reported addresses and trace targets. With nslookup, each
 * host's output is streamed on as it arrives and also gathered into one string, which is then read
 * line by line for answers; without it, a trace of all addresses asks the resolver instead. Both
 * ways feed one list per host that drops repeats, and in a trace of all addresses that list
 * becomes the host's trace targets. The stop flag is checked before each host and after the last,
 * so the result can be partial and its stopped field has to be looked at first.
 */
#include "diagnostics/dns.hpp"

#include <algorithm>

#include "diagnostics/nslookup.hpp"
#include "diagnostics/resolve.hpp"
#include "diagnostics/runners.hpp"
#include "diagnostics/tools.hpp"
#include "diagnostics/traces.hpp"

namespace orlavin::diagnostics {

namespace {

// The plain comparison does not depend on the locale and takes every char value, while
// std::isspace is undefined for the negative values that UTF-8 bytes can have.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Visits the runs of non-blank characters from left to right. Each token is a view into `text`, so
// a visitor that keeps one must copy it or keep `text` alive.
template <typename Visit>
void for_each_token(std::string_view text, Visit visit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_blank(text[pos])) {
            ++pos;
        }
        const std::size_t start = pos;
        while (pos < text.size() && !is_blank(text[pos])) {
            ++pos;
        }
        // Trailing blanks bring the inner loops to the end with nothing taken: "a " gives the
        // token "a" and then an empty run, which is dropped here.
        if (pos > start) {
            visit(text.substr(start, pos - start));
        }
    }
}

// Debian's nslookup answers a reverse lookup with lines like
// "7.100.51.198.in-addr.arpa\tname = host.example." and no Name or Address line: the queried
// address is then the answer. Gives that address, or nothing for any other line.
std::optional<platform::IpAddress> reverse_lookup_answer(std::string_view line) {
    std::size_t end = 0;
    while (end < line.size() && !is_blank(line[end])) {
        ++end;
    }
    std::string_view name = line.substr(0, end);
    std::string_view rest = line.substr(end);
    while (!rest.empty() && is_blank(rest.front())) {
        rest.remove_prefix(1);
    }
    constexpr std::string_view suffix = ".in-addr.arpa";
    if (end == 0 || !rest.starts_with("name =")) {
        return std::nullopt;
    }
    // A fully qualified name may end in a dot; it has to go first, because the suffix compared
    // next has none.
    if (name.ends_with('.')) {
        name.remove_suffix(1);
    }
    if (!name.ends_with(suffix)) {
        return std::nullopt;
    }
    name.remove_suffix(suffix.size());
    // Four labels, lowest first; anything else (a partial zone, a fifth label) is no address.
    std::vector<std::string_view> labels;
    // Stops at a fifth label, which is enough to fail the count below. A partial zone such as
    // "100.51.198" gives three labels and fails it too.
    for (std::size_t pos = 0; labels.size() <= 4;) {
        const auto dot = name.find('.', pos);
        labels.push_back(name.substr(pos, dot == std::string_view::npos ? dot : dot - pos));
        if (dot == std::string_view::npos) {
            break;
        }
        pos = dot + 1;
    }
    if (labels.size() != 4) {
        return std::nullopt;
    }
    const std::string address = std::string(labels[3]) + "." + std::string(labels[2]) + "." +
                                std::string(labels[1]) + "." + std::string(labels[0]);
    return platform::parse_ipv4(address);
}

// Every token of the section's answers, in order: the words of the classified answer lines and
// the address of each reverse-lookup answer.
template <typename Visit>
void for_each_answer_token(std::string_view section_text, Visit visit) {
    // One classifier state is carried through all lines of the section, so the text must be the
    // section from its start and its lines must be fed in order.
    NslookupState state;
    std::size_t start = 0;
    while (start < section_text.size()) {
        auto end = section_text.find('\n', start);
        // The last line may lack its line break. Its end is then the text size, and the next start
        // lies one past that, which ends the loop.
        if (end == std::string_view::npos) {
            end = section_text.size();
        }
        auto line = section_text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (const auto answer = classify_nslookup_line(state, line)) {
            for_each_token(*answer, visit);
        } else if (const auto reverse = reverse_lookup_answer(line)) {
            // This text is a temporary that lives only until the visitor returns, unlike the other
            // tokens, which point into the section.
            visit(std::string_view(reverse->to_string()));
        }
        start = end + 1;
    }
}

// Whether nslookup printed any answer address (IPv4 or IPv6): it then did its work, even when
// another of its queries failed and it exits with 1.
bool printed_answer(std::string_view section_text) {
    bool found = false;
    for_each_answer_token(section_text, [&](std::string_view token) {
        // Once an address was found the remaining tokens are no longer parsed, though the walk
        // still runs to the end.
        found = found || platform::parse_ip_address(token).has_value();
    });
    return found;
}

bool is_ip_literal(const std::string& host) {
    return platform::parse_ip_address(host).has_value();
}

// Must agree with the calls of send_progress in run_dns_lookups: one per host with nslookup, else
// one per host name in a trace of all addresses. For one name and one IP literal that makes 2 with
// nslookup and 1 without.
std::uint64_t lookup_total(const run::RunConfig& config, const std::vector<std::string>& hosts) {
    if (config.include_nslookup) {
        return hosts.size();
    }
    if (config.operation == run::Operation::Trace && config.trace_all_ips) {
        return static_cast<std::uint64_t>(std::count_if(
            hosts.begin(), hosts.end(), [](const std::string& h) { return !is_ip_literal(h); }));
    }
    return 0;
}

// One host's walk: where its pieces go and which of its addresses were reported already.
class HostLookup {
public:
    // The index is the host's position among the distinct hosts and becomes the first part of the
    // job key. The sender is held by reference and must outlive this object.
    HostLookup(const run::RunConfig& config, std::size_t index, const run::EventSender& sender)
        : in_transcript_(config.operation == run::Operation::Trace), key_{index, 0, 0, 0},
          sender_(sender) {}

    void send(std::string_view text) const {
        if (in_transcript_) {
            run::send_job_output_str(sender_, key_, text, text);
        } else {
            run::send_output(sender_, run::lane_info, std::string(text));
        }
    }

    // HostSeen once per address of this host; false when it was seen before.
    bool see(const platform::IpAddress& address) {
        if (std::find(seen_.begin(), seen_.end(), address) != seen_.end()) {
            return false;
        }
        // Appending keeps the first-found order, which is later the order of the trace addresses.
        seen_.push_back(address);
        // The event carries an IPv4 value, so callers pass IPv4 addresses only.
        sender_.send(run::events::HostSeen{address.v4_value()});
        return true;
    }

    const std::vector<platform::IpAddress>& seen() const { return seen_; }
    run::JobKey key() const { return key_; }

private:
    bool in_transcript_;
    run::JobKey key_;
    const run::EventSender& sender_;
    std::vector<platform::IpAddress> seen_;
};

// The DNS Lookup section of one host; gives the text nslookup and the runner produced.
std::string dns_lookup_section(const std::string& host, const HostLookup& lookup,
                               const run::EventSender& sender, const run::StopFlag& stop) {
    lookup.send(section_banner(host + " \u2014 DNS Lookup") + dns_lookup_echo(host));
    // Holds the command's output alone. The banner and the echoed command were sent separately, so
    // the host name in them is never read as an answer.
    std::string section_text;
    if (run::stopped(stop)) {
        return section_text;
    }
    const auto emit_section_chunk = [&](std::string_view piece) {
        section_text += piece;
        lookup.send(piece);
    };
    const auto command = dns_lookup_command(host);
    // Judges by the gathered text and ignores the number it is given. It sees section_text by
    // reference, so it depends on emit_section_chunk having appended the output.
    const auto answered = [&](int) {
        return printed_answer(section_text);
    };
    if (run_command(command.program, command.args, stop, command.limit, emit_section_chunk,
                    answered) == CommandOutcome::Failed) {
        sender.send(run::events::CommandFailed{});
    }
    return section_text;
}

// After a stop the interrupted lookup is not counted, but the event still goes out with the old
// count.
void send_progress(DnsLookups& lookups, const run::EventSender& sender, const run::StopFlag& stop) {
    if (!run::stopped(stop)) {
        ++lookups.done;
    }
    sender.send(run::events::Progress{run::lane_info, lookups.done, lookups.total});
}

} // namespace

std::vector<std::string> distinct_hosts(const std::vector<targets::Target>& targets) {
    std::vector<std::string> hosts;
    for (const auto& target : targets) {
        // The comparison is by exact text, so "Host.example" and "host.example" stay two hosts
        // with a lookup each.
        if (std::find(hosts.begin(), hosts.end(), target.host) == hosts.end()) {
            hosts.push_back(target.host);
        }
    }
    return hosts;
}

std::vector<std::string> trace_addresses(const TraceTargets& targets, const std::string& host) {
    if (const auto found = targets.find(host); found != targets.end()) {
        return found->second;
    }
    return {host};
}

std::optional<platform::IpAddress> parse_answer_address(std::string_view token) {
    if (token.size() > 15) {
        return std::nullopt;
    }
    return platform::parse_ipv4(token);
}

std::vector<platform::IpAddress> extract_answer_addresses(std::string_view section_text) {
    std::vector<platform::IpAddress> addresses;
    for_each_answer_token(section_text, [&](std::string_view token) {
        if (const auto address = parse_answer_address(token)) {
            addresses.push_back(*address);
        }
    });
    return addresses;
}

// ICMP traces are counted per distinct host and TCP traces per target. Two targets on one host
// with three stored addresses give 3 ICMP and 6 TCP traces; a host stored with no address adds
// nothing to either.
TraceTotals trace_totals(const std::vector<targets::Target>& targets,
                         const std::vector<std::string>& hosts, const TraceTargets& trace_targets) {
    TraceTotals totals;
    for (const auto& host : hosts) {
        totals.icmp += trace_addresses(trace_targets, host).size();
    }
    for (const auto& target : targets) {
        totals.tcp += trace_addresses(trace_targets, target.host).size();
    }
    return totals;
}

DnsLookups run_dns_lookups(const run::RunConfig& config, const std::vector<std::string>& hosts,
                           const run::EventSender& sender, const run::StopFlag& stop) {
    DnsLookups lookups;
    lookups.total = lookup_total(config, hosts);
    const bool by_address = config.operation == run::Operation::Trace && config.trace_all_ips;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (run::stopped(stop)) {
            lookups.stopped = true;
            return lookups;
        }
        const auto& host = hosts[i];
        HostLookup lookup(config, i, sender);
        if (config.include_nslookup) {
            const auto section_text = dns_lookup_section(host, lookup, sender, stop);
            for (const auto& address : extract_answer_addresses(section_text)) {
                lookup.see(address);
            }
            lookup.send("\n");
            send_progress(lookups, sender, stop);
        }
        // An IP literal needs no resolving. It stays out of the map, so trace_addresses falls back
        // to its own text.
        if (!by_address || is_ip_literal(host)) {
            continue;
        }
        // With nslookup on, its printed answers are the only source; the resolver is not asked as
        // well, even when there were none.
        if (!config.include_nslookup) {
            for (const auto& address : resolve_with_timeout(host, stop)) {
                if (address.is_v4()) {
                    lookup.see(address);
                }
            }
        }
        std::vector<std::string> addresses;
        for (const auto& address : lookup.seen()) {
            addresses.push_back(address.to_string());
        }
        // A lookup cut short by the stop flag found nothing wrong with the host.
        if (addresses.empty() && !run::stopped(stop)) {
            const auto note = "[" + host + ": no IPv4 answer addresses found; traces skipped.]\n";
            run::send_job_output_str(sender, lookup.key(), note, note);
            sender.send(run::events::CommandFailed{});
        }
        // With nslookup this host's progress was already sent above; a second call would count it
        // twice.
        if (!config.include_nslookup) {
            send_progress(lookups, sender, stop);
        }
        // An empty list is stored too: without the entry trace_addresses would hand back the host
        // name and it would be traced after all.
        lookups.trace_targets[host] = std::move(addresses);
    }
    // A stop during the last lookup ends the run as well.
    lookups.stopped = run::stopped(stop);
    return lookups;
}

// Repeats the count as it stands, without raising it as send_progress does.
void send_final_dns_progress(const DnsLookups& lookups, const run::EventSender& sender) {
    if (lookups.total > 0) {
        sender.send(run::events::Progress{run::lane_info, lookups.done, lookups.total});
    }
}

} // namespace orlavin::diagnostics
