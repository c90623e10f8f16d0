#include "services/state_snapshot.hpp"

#include <array>
#include <cmath>

#include "diagnostics/report_file.hpp"
#include "platform/utf8.hpp"
#include "remote/app_binding.hpp"
#include "web/settings.hpp"

namespace orlavin::services {

namespace {

constexpr std::array<const char*, 4> ping_group_colours{"#75baff", "#90ee90", "#ff8080", "#ffff00"};

// The lane keys of "outputs", "lane_status", "output_colors"; lanes 1 and 2 also of "ping".
constexpr std::array<const char*, app::lane_count> lane_keys{"info", "left", "right"};

// UTF-16 code units of UTF-8 text: 2 for a character outside the Basic Multilingual Plane
// (a four-byte sequence), else 1. An invalid subpart counts as the one U+FFFD that replaces it
// when the text is written as JSON.
std::uint64_t utf16_length(std::string_view text) {
    std::uint64_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t invalid = 0;
        const std::size_t length = platform::utf8_sequence_length(text, i, invalid);
        if (length == 0) {
            units += 1;
            i += invalid;
        } else {
            units += length == 4 ? 2 : 1;
            i += length;
        }
    }
    return units;
}

std::string colour_text(const output_style::Colour& colour) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "#";
    for (std::uint8_t channel : {colour.r, colour.g, colour.b}) {
        text.push_back(digits[channel >> 4]);
        text.push_back(digits[channel & 0x0f]);
    }
    return text;
}

Json web_settings_for_browser(const Json& kept) {
    // The password's salt and hash never leave the program.
    if (platform::Result<web::WebSettings> settings = web::web_settings_from_json(kept)) {
        return web::web_settings_to_json(*settings, false);
    }
    // Stored settings that break a rule are shown as they are kept.
    Json web = kept.is_object() ? kept : Json::object();
    web.erase("password_hash");
    return web;
}

RemoteView remote_view(const app::ServiceState& service) {
    remote::RemoteStatusSnapshot status =
        remote::remote_status_snapshot(service.remote_session, service.remote_error,
                                       remote::remote_environment_of(service).service.host);
    return {std::move(status.accounts), status.connected, std::move(status.status)};
}

Json ping_groups(const app::DesktopApp& app, unsigned lane) {
    Json groups = Json::array();
    std::size_t position = 0;
    const auto& dropped = app.live_samples_dropped[lane];
    for (const auto& [host, samples] : app.live_samples[lane]) {
        if (samples.empty()) {
            continue;
        }
        const auto dropped_it = dropped.find(host);
        const std::uint64_t offset = dropped_it == dropped.end() ? 0 : dropped_it->second;
        Json entries = Json::array();
        for (std::size_t i = 0; i < samples.size(); ++i) {
            entries.push_back(ping_sample_entry(offset, i, samples[i]));
        }
        const auto log = app.ping_logs.find(host);
        Json group = Json::object();
        group["host"] = host;
        group["color"] = ping_group_colours[position % ping_group_colours.size()];
        group["samples"] = std::move(entries);
        group["text"] = log == app.ping_logs.end() ? std::string() : log->second;
        groups.push_back(std::move(group));
        ++position;
    }
    return groups;
}

} // namespace

Json ping_sample_entry(std::uint64_t sequence_offset, std::size_t index, app::Sample sample) {
    Json rtt = nullptr;
    if (sample && std::isfinite(*sample)) {
        rtt = *sample;
    }
    return Json::array({sequence_offset + index + 1, "", std::move(rtt)});
}

std::optional<Json> color_span(SpanCursor& cursor, std::string_view text,
                               const output_style::Section& section) {
    const std::size_t begin = std::min(std::max(section.begin, cursor.byte), text.size());
    const std::size_t end = std::min(std::max(section.end, begin), text.size());
    cursor.utf16 += utf16_length(text.substr(cursor.byte, begin - cursor.byte));
    const std::uint64_t start = cursor.utf16;
    cursor.utf16 += utf16_length(text.substr(begin, end - begin));
    cursor.byte = end;
    if (section.colour == output_style::palette::text) {
        return std::nullopt;
    }
    return Json::array({start, cursor.utf16, colour_text(section.colour)});
}

Json color_spans(std::string_view text, bool info_pane, std::optional<std::uint8_t> nat_advice,
                 const output_style::HostColours& colours) {
    Json spans = Json::array();
    SpanCursor cursor;
    for (const output_style::Section& section :
         output_style::style_output(text, info_pane, nat_advice, colours)) {
        if (std::optional<Json> span = color_span(cursor, text, section)) {
            spans.push_back(std::move(*span));
        }
    }
    return spans;
}

Json remote_json(const RemoteView& view) {
    std::string account_status = "No remote account";
    if (!view.accounts.empty()) {
        account_status = "Connected to remote account : ";
        for (std::size_t i = 0; i < view.accounts.size(); ++i) {
            account_status += (i == 0 ? "" : ", ") + view.accounts[i];
        }
    }
    Json remote = Json::object();
    remote["connected"] = view.connected;
    remote["remote_accounts"] = view.accounts;
    remote["account_status"] = std::move(account_status);
    remote["status"] = view.status;
    return remote;
}

Json state_snapshot(const app::DesktopApp& app) {
    const app::ServiceState& service = app.service;
    Json state = Json::object();
    state["destinations"] = app.destinations_text;
    state["port"] = app.tcp_ports_text;
    state["public_info"] = app.public_info;
    state["include_local_info"] = app.include_local_info;
    state["include_nslookup"] = app.include_nslookup;
    state["trace_all_ips"] = app.trace_all_ips;
    state["enable_tracert"] = app.enable_tracert;
    state["enable_tracetcp"] = app.enable_tracetcp;
    state["running"] = app.run_active();
    state["stopped"] = app.stop_flag->load();
    state["operation"] = run::operation_word(app.last_operation);
    state["run_id"] = service.run_counter;
    state["output_folder"] = app.output_folder;
    state["npcap_installed"] = service.npcap_installed;
    Json outputs = Json::object();
    Json statuses = Json::object();
    for (unsigned lane = 0; lane < app::lane_count; ++lane) {
        outputs[lane_keys[lane]] = app.lane_logs[lane];
        statuses[lane_keys[lane]] = app.lane_statuses[lane];
    }
    state["outputs"] = std::move(outputs);
    state["lane_status"] = std::move(statuses);
    state["filename"] = diagnostics::report_file_name(app.public_ip, app.run_label);
    state["ping"] = Json{{"left", ping_groups(app, run::lane_first)},
                         {"right", ping_groups(app, run::lane_second)}};
    state["status"] = app.main_status;
    state["startup"] = service.startup;
    state["webserver"] = web_settings_for_browser(service.webserver);
    state["server_error"] = service.web_status;
    state["check_updates"] = service.check_updates;
    state["update_status"] = service.update_status;
    state["remote"] = remote_json(remote_view(service));
    return state;
}

Json browser_state(const app::DesktopApp& app) {
    Json state = state_snapshot(app);
    state["nat_available"] = true;
    const bool nat = app.last_operation == run::Operation::Nat;
    Json colors = Json::object();
    for (unsigned lane = 0; lane < app::lane_count; ++lane) {
        const std::optional<std::uint8_t> advice =
            lane == run::lane_second && nat ? app.nat_advice : std::nullopt;
        colors[lane_keys[lane]] =
            color_spans(app.lane_logs[lane], lane == run::lane_info, advice, app.host_colours);
    }
    state["output_colors"] = std::move(colors);
    if (app.last_operation == run::Operation::Ping) {
        for (const char* side : {"left", "right"}) {
            for (Json& group : state["ping"][side]) {
                const Json& text = group["text"];
                group["colors"] =
                    color_spans(text.is_string() ? text.get_ref<const std::string&>() : "", false,
                                std::nullopt, app.host_colours);
            }
        }
    }
    return state;
}

} // namespace orlavin::services
