#include "diagnostics/dns.hpp"

#include <algorithm>

#include "diagnostics/nslookup.hpp"

namespace orlavin::diagnostics {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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
        if (pos > start) {
            visit(text.substr(start, pos - start));
        }
    }
}

} // namespace

std::vector<std::string> distinct_hosts(const std::vector<Target>& targets) {
    std::vector<std::string> hosts;
    for (const auto& target : targets) {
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
    NslookupState state;
    std::size_t start = 0;
    while (start < section_text.size()) {
        auto end = section_text.find('\n', start);
        if (end == std::string_view::npos) {
            end = section_text.size();
        }
        auto line = section_text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (const auto answer = classify_nslookup_line(state, line)) {
            for_each_token(*answer, [&](std::string_view token) {
                if (const auto address = parse_answer_address(token)) {
                    addresses.push_back(*address);
                }
            });
        }
        start = end + 1;
    }
    return addresses;
}

TraceTotals trace_totals(const std::vector<Target>& targets, const std::vector<std::string>& hosts,
                         const TraceTargets& trace_targets) {
    TraceTotals totals;
    for (const auto& host : hosts) {
        totals.icmp += trace_addresses(trace_targets, host).size();
    }
    for (const auto& target : targets) {
        totals.tcp += trace_addresses(trace_targets, target.host).size();
    }
    return totals;
}

} // namespace orlavin::diagnostics
