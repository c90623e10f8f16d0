/*
 * Gathers the information shown at the start of a run and writes it on lane 0. The local part
 * takes one reply from a detached collector thread, waiting in short steps so that a stop or the
 * limit can end the wait, and reads that reply once for the shown text and once for the gateway.
 * The public part asks the IP-information service when the run wants it and falls back to the
 * plain service. Failures travel as ordinary reply text, which the readers turn into missing
 * values when it does not parse.
 */
#include "diagnostics/info_sections.hpp"

#include <nlohmann/json.hpp>

#include "diagnostics/runners.hpp"
#include "diagnostics/tools.hpp"
#include "platform/channel.hpp"
#include "platform/local_network.hpp"
#include "platform/threads.hpp"
#include "platform/utf8.hpp"

namespace orlavin::diagnostics {

namespace {

using Json = nlohmann::json;

// The last argument turns off the library's exceptions: malformed text gives a discarded value
// instead, reported here as nothing. The text "null" is valid JSON and does give a value.
std::optional<Json> parse_json(std::string_view text) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

// The string elements of the array `key` of `object` (other elements skipped).
std::vector<std::string> string_items(const Json& object, const char* key) {
    std::vector<std::string> items;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        return items;
    }
    for (const Json& item : *it) {
        if (item.is_string()) {
            items.push_back(item.get<std::string>());
        }
    }
    return items;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                             text.back() == '\r' || text.back() == '\f' || text.back() == '\v')) {
        text.remove_suffix(1);
    }
    return text;
}

// The result is a view into `text`; input of white space alone gives an empty view.
std::string_view trim(std::string_view text) {
    text = trim_end(text);
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
            text.front() == '\r' || text.front() == '\f' || text.front() == '\v')) {
        text.remove_prefix(1);
    }
    return text;
}

// The address in an IP-information reply: a JSON object whose "ip" is an address string.
std::optional<platform::IpAddress> info_reply_address(std::string_view reply) {
    const auto json = parse_json(reply);
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    const auto it = json->find("ip");
    // A reply can be valid JSON and still hold no address, such as an object that only describes
    // an error. It counts as no answer, which sends public_ip_section on to its fallback.
    if (it == json->end() || !it->is_string()) {
        return std::nullopt;
    }
    return platform::parse_ip_address(it->get<std::string>());
}

// A failed collection sends its error text as the reply, so the waiting side gets an answer at
// once instead of running into its limit.
void collect_thread(platform::Sender<std::string> reply) {
    auto json = platform::local_network_json();
    reply.send(json.ok() ? std::move(json).value() : json.error() + "\n");
}

} // namespace

std::string collect_local_network(const run::StopFlag& stop, std::chrono::milliseconds limit) {
    if (run::stopped(stop)) {
        return "\n[Stopped]\n";
    }
    auto [sender, receiver] = platform::make_channel<std::string>(1);
    // Detached like a tool that is left behind: the collector reads local files only, and a
    // late reply finds the receiver gone.
    platform::start_detached_thread(
        [sender = std::move(sender)]() mutable { collect_thread(std::move(sender)); });
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The reply is taken before the flag and the clock are looked at, so one that has arrived
        // wins over a stop or the limit. The step also sets the precision: a limit of 120 ms is
        // noticed after about 150 ms.
        if (auto reply = receiver.recv_for(std::chrono::milliseconds(50))) {
            return std::move(*reply);
        }
        if (run::stopped(stop)) {
            return "\n[Stopped]\n";
        }
        // A closed channel ends the wait early, with the same note as the limit.
        if (std::chrono::steady_clock::now() - start >= limit || receiver.closed()) {
            return "\n[Timed out]\n";
        }
    }
}

// Valid JSON that is not an object, such as "[]", gets the full layout with every value
// "Unavailable"; the short form is for text that does not parse, which includes the stop and
// timeout notes.
std::string local_network_text(std::string_view reply) {
    const std::string head = "Local Network\n-------------\n";
    const auto json = parse_json(reply);
    if (!json) {
        return head + "[Unavailable]\n\n";
    }
    std::vector<std::string> ips;
    std::vector<std::string> dns;
    std::string gateway = "Unavailable";
    if (json->is_object()) {
        ips = string_items(*json, "ip");
        dns = string_items(*json, "dns");
        if (const auto it = json->find("gateway"); it != json->end() && it->is_string()) {
            gateway = it->get<std::string>();
        }
    }
    std::string joined;
    for (const auto& ip : ips) {
        joined += (joined.empty() ? "" : ", ") + ip;
    }
    std::string text = head + "Local IP : " + (joined.empty() ? "Unavailable" : joined) + "\n" +
                       "Gateway IP : " + gateway + "\n";
    if (dns.empty()) {
        text += "DNS : Unavailable\n";
    }
    // Servers are numbered from 1, so two of them give the lines "DNS 1 : " and "DNS 2 : ", while
    // an empty list leaves just the unnumbered line above.
    for (std::size_t i = 0; i < dns.size(); ++i) {
        text += "DNS " + std::to_string(i + 1) + " : " + dns[i] + "\n";
    }
    return text;
}

std::optional<platform::IpAddress> default_gateway(std::string_view reply) {
    const auto json = parse_json(reply);
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    const auto it = json->find("gateway");
    if (it == json->end() || !it->is_string()) {
        return std::nullopt;
    }
    return platform::parse_ip_address(it->get<std::string>());
}

std::optional<platform::IpAddress> local_network_section(const run::RunConfig& config,
                                                         const run::EventSender& sender,
                                                         const run::StopFlag& stop) {
    // Collected even when the section is not shown, because the caller still needs the gateway.
    const std::string reply = collect_local_network(stop, local_network_limit);
    if (config.include_local_info || config.operation == run::Operation::Nat) {
        run::send_output(sender, run::lane_info, local_network_text(reply));
    }
    return default_gateway(reply);
}

std::string service_host(std::string_view address) {
    if (const auto scheme = address.find("://"); scheme != std::string_view::npos) {
        address.remove_prefix(scheme + 3);
    }
    // The path has to go before the search for '@', since that search takes the last one and a
    // path may contain it.
    address = address.substr(0, address.find_first_of("/?#"));
    if (const auto at = address.rfind('@'); at != std::string_view::npos) {
        address.remove_prefix(at + 1);
    }
    // An IPv6 host has colons of its own, so it is cut at its bracket rather than at the first
    // colon: "[::1]:443" gives "::1". Without a closing bracket the rest is taken whole.
    if (!address.empty() && address.front() == '[') {
        const auto close = address.find(']');
        return std::string(address.substr(1, close == std::string_view::npos ? close : close - 1));
    }
    return std::string(address.substr(0, address.find(':')));
}

std::optional<platform::IpAddress> public_ip_section(const run::RunConfig& config,
                                                     const run::EventSender& sender,
                                                     const run::StopFlag& stop,
                                                     const platform::Config& services) {
    const bool want_info = config.operation == run::Operation::Nat || config.public_info;
    if (want_info && !run::stopped(stop)) {
        const std::string info_host = service_host(services.ip_info_origin);
        const std::string line = "curl " + info_host;
        // The underline is counted in code points rather than bytes, so it has one dash per code
        // point of the heading; a host of nine characters gives 14 dashes.
        run::send_output(sender, run::lane_info,
                         "\n" + line + "\n" + std::string(platform::code_point_count(line), '-') +
                             "\n");
        const ToolCommand info = ip_info_command(services.ip_info_origin);
        const std::string reply = run_captured_command(info.program, info.args, stop, info.limit);
        if (const auto address = info_reply_address(reply)) {
            // Trimming the end first leaves exactly one blank line after the reply, however many
            // line breaks it came with.
            run::send_output(sender, run::lane_info, std::string(trim_end(reply)) + "\n\n");
            sender.send(run::events::PublicIp{address->to_string()});
            return address;
        }
        // A stop can also leave the reply without an address; returning here avoids blaming the
        // service and starting another lookup.
        if (run::stopped(stop)) {
            return std::nullopt;
        }
        run::send_output(sender, run::lane_info,
                         "[" + info_host + " unavailable; trying " +
                             service_host(services.public_ip_url) + ".]\n");
    }
    if (run::stopped(stop)) {
        return std::nullopt;
    }
    const ToolCommand plain = public_ip_command(services.public_ip_url);
    const std::string reply = run_captured_command(plain.program, plain.args, stop, plain.limit);
    // The parser should get the address text alone, without a line break the service may have put
    // around it.
    const auto address = platform::parse_ip_address(trim(reply));
    run::send_output(sender, run::lane_info,
                     "\nPublic IP : " + (address ? address->to_string() : "Unavailable") + "\n\n");
    // The event is sent only for a found address, and at most once per call, since the lookup
    // above returns right after sending its own.
    if (address) {
        sender.send(run::events::PublicIp{address->to_string()});
    }
    return address;
}

} // namespace orlavin::diagnostics
