/*
 * Lays out and draws the main window each frame: the input cards beside an information card, the
 * row of buttons, two output panes and the status bar. Lane 0 is the information card, lane 1 the
 * left pane and lane 2 the right one. Widgets write straight into the DesktopApp state, and the
 * next drawing reads it back, so the last operation, the logs and the toggles decide what each
 * pane shows. File choosers answer in a later frame, before the form is drawn. Heights are handed
 * down from the top: the input column sets the information card's height, and the panes take what
 * is left.
 */
#include "ui/main_window.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/desktop_app.hpp"
#include "app/gui_context.hpp"
#include "app/report_files.hpp"
#include "app/run_control.hpp"
#include "output_style/output_style.hpp"
#include "platform/config.hpp"
#include "platform/desktop_os.hpp"
#include "platform/os_error.hpp"
#include "platform/utf8.hpp"
#include "ui/frame.hpp"
#include "ui/icons.hpp"
#include "ui/installer_dialogs.hpp"
#include "ui/ping_graph.hpp"
#include "ui/settings_window.hpp"
#include "ui/status_bar.hpp"
#include "ui/text_view.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace orlavin::ui {

namespace {

using run::Operation;

struct RunButton {
    const char* start;
    const char* stop;
    float width;
    Operation operation;
    const char* tooltip;
};

constexpr std::array<RunButton, 3> run_buttons{{
    {"Start Trace", "Stop Trace", 112.0f, Operation::Trace, "Start the selected traceroutes."},
    {"Start Ping", "Stop Ping", 112.0f, Operation::Ping,
     "Continuously ping the destinations and default gateway."},
    {"Start NAT Test", "Stop NAT Test", 120.0f, Operation::Nat,
     "Check IPv4 UDP NAT behavior using STUN."},
}};

ImU32 muted() {
    return rgb(colours::muted);
}

void vertical_space(float height) {
    // Even an empty Dummy is a layout item that takes item spacing, so a height of zero or less
    // adds nothing at all.
    if (height > 0.0f) {
        ImGui::Dummy(ImVec2(0.0f, height));
    }
}

// Measures with the role's own font at its own size; ImGui::CalcTextSize would use whichever font
// is current.
float text_width(FontRole role, std::string_view text) {
    ImFont* f = font(role);
    const float size = f->FontSize * ImGui::GetIO().FontGlobalScale;
    return f->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// A toggle in a card row; `offset` moves it down to centre it in a taller row.
bool card_toggle(bool& value, const char* label, float width, float height, float offset,
                 std::string_view tooltip) {
    if (offset > 0.0f) {
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + offset);
    }
    return toggle_with_description(value, label, width, height, tooltip);
}

void destinations_card_ui(DesktopApp& app, platform::FileDialogs& dialogs, bool compact,
                          float button_height) {
    card_title("IPs / URLs", compact);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 0.0f));
    // 84 is the Import button's 76 plus the spacing of 8 pushed above: 400 points available leave
    // 316 for the field. The floor of 32 keeps the width positive in a very narrow column, since
    // ImGui reads zero or negative sizes as relative ones.
    const float width = std::max(ImGui::GetContentRegionAvail().x - 84.0f, 32.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, rgb(colours::field));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10.0f, 4.0f));
    leave_field_on_escape("##destinations");
    ImGui::InputTextMultiline("##destinations", &app.destinations_text,
                              ImVec2(width, button_height));
    // Noted after the field has run, so characters typed in this frame are included and the atlas
    // can gain them before a later one.
    note_text(app.destinations_text);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    item_tooltip("Enter comma- or newline-separated IPs or URLs. URL paths are ignored. Use :port "
                 "to override the TCP Port field.");
    ImGui::SameLine();
    if (filled_button("Import", ImVec2(76.0f, button_height), rgb(colours::widget))) {
        import_report(dialogs, app.output_folder);
    }
    item_tooltip("Import IPs / URLs and settings from a previously generated report.");
    ImGui::PopStyleVar();
}

void ip_info_card_ui(DesktopApp& app, bool compact) {
    card_title("IP Information", compact);
    const float row = compact ? 24.0f : 28.0f;
    const std::string public_tip =
        "Show detailed public IP information from " + ip_info_host() + ".";
    toggle_with_description(app.public_info, "Public IP Info", 144.0f, row, public_tip);
    ImGui::SameLine();
    toggle_with_description(app.include_local_info, "LAN Network Info", 165.0f, row,
                            "Include LAN IP, gateway, and DNS information.");
}

void dns_card_ui(DesktopApp& app, bool compact) {
    card_title("DNS Lookup", compact);
    const float row = compact ? 24.0f : 28.0f;
    toggle_with_description(app.include_nslookup, "Include DNS Lookup", 144.0f, row,
                            "Include DNS lookup output in the report.");
    ImGui::SameLine();
    toggle_with_description(app.trace_all_ips, "Trace All DNS Lookup IPs", 175.0f, row,
                            "Trace each distinct IPv4 answer for a domain.");
}

void tcp_ports_field(DesktopApp& app) {
    constexpr float height = 30.0f;
    const float text = font(FontRole::Body)->FontSize * ImGui::GetIO().FontGlobalScale;
    ImGui::BeginDisabled(!app.enable_tracetcp);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, rgb(colours::field));
    // The padding centres the text and sets the frame's height: 12-point text gets (30 - 12) / 2 =
    // 9 above and below, 30 in all. Larger text keeps at least 3, and the field then grows beyond
    // 30.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(9.0f, std::max((height - text) * 0.5f, 3.0f)));
    ImGui::SetNextItemWidth(118.0f);
    leave_field_on_escape("##tcp-ports");
    ImGui::InputText("##tcp-ports", &app.tcp_ports_text);
    note_text(app.tcp_ports_text);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::EndDisabled();
    item_tooltip("Comma-separated TCP ports, for example 443,53,23,80.");
}

void trace_card_ui(DesktopApp& app, bool compact, float column_width) {
    card_title("ICMP / TCP Trace Route", compact);
    const bool narrow = column_width < 500.0f;
    const float row = compact ? 24.0f : 28.0f;
    // In the wide layout the 30-point field shares the row, so the toggles are centred on it.
    const float offset = narrow ? 0.0f : std::floor((30.0f - row) * 0.5f);
    // Remembered because SameLine returns to the top of the previous item, which the offset may
    // have moved; the label and the field are set back to this height.
    const float row_top = ImGui::GetCursorPosY();
    card_toggle(app.enable_tracert, "ICMP Trace Route", 144.0f, row, offset,
                "Run Windows ICMP traceroutes in the left pane.");
    ImGui::SameLine();
    // The toggle writes the setting directly, so the old value is saved first: the driver rule
    // acts only on a change from off to on.
    const bool tcp_before = app.enable_tracetcp;
    card_toggle(app.enable_tracetcp, "TCP Trace Route", 132.0f, row, offset,
                "Run TCP traceroutes in the right pane. Requires a compatible capture driver.");
    apply_capture_driver_rule(app, tcp_before);
    if (!narrow) {
        ImGui::SameLine();
        ImGui::SetCursorPosY(row_top);
        constexpr std::string_view label = "TCP Port";
        // The width is rounded up with a point to spare, so the box is always wider than its text.
        sized_label({label, FontRole::Body, muted()},
                    std::ceil(text_width(FontRole::Body, label)) + 1.0f, 30.0f);
        ImGui::SameLine();
        ImGui::SetCursorPosY(row_top);
        tcp_ports_field(app);
    } else {
        vertical_space(3.0f);
        sized_label({"TCP Port", FontRole::Body, muted()}, 144.0f, 30.0f);
        ImGui::SameLine();
        tcp_ports_field(app);
    }
}

void pane_title(DesktopApp& app, unsigned lane, float height) {
    const std::string_view title = pane_title_text(app, lane);
    if (!shows_destination_chips(app, lane)) {
        sized_label({title, FontRole::Heading, muted()}, ImGui::GetContentRegionAvail().x, height);
        return;
    }
    sized_label({title, FontRole::Heading, muted()},
                std::ceil(text_width(FontRole::Heading, title)) + 1.0f, height);
    ImGui::SameLine();
    // Both styles are read when the child begins, so they are popped right after it and do not
    // reach the chips inside.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 4.0f);
    const bool open =
        ImGui::BeginChild("##chips", ImVec2(ImGui::GetContentRegionAvail().x, height), false,
                          ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar(2);
    if (open) {
        // Centred in the row, above the scroll bar.
        const float chip = ImGui::GetFrameHeight();
        // The 4 is the scroll bar's thickness pushed above. In a row of 30, a chip 20 high starts
        // at (30 - 4 - 20) / 2 = 3. A chip taller than the room starts at 0.
        ImGui::SetCursorPosY(std::max((height - 4.0f - chip) * 0.5f, 0.0f));
        destination_chips(app.ping_logs, app.selected_ping_host);
    }
    // ImGui wants EndChild even when BeginChild returned false, so it stands outside the
    // condition.
    ImGui::EndChild();
}

void pane_footer(DesktopApp& app, unsigned lane) {
    constexpr float height = 24.0f;
    constexpr float toggle_width = 28.0f;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // The label takes everything but the toggle and one spacing, which puts the toggle at the
    // right edge whatever the status text is.
    const float label_width =
        std::max(ImGui::GetContentRegionAvail().x - toggle_width - spacing, 0.0f);
    const std::string& status = app.lane_statuses[lane];
    if (sized_label({status, FontRole::Small, muted()}, label_width, height)) {
        item_tooltip(status);
    }
    ImGui::SameLine();
    // Without loaded icons the button gets a null texture but keeps its place.
    const ImTextureID texture = app.ui_icons ? app.ui_icons->graph_toggle.imgui_id() : nullptr;
    const std::array<const char*, 3> ids{"##graph-toggle-0", "##graph-toggle-1",
                                         "##graph-toggle-2"};
    // Each lane has its own id and its own toggle, so one pane can show the graph while the other
    // shows text. The button is enabled only when the last operation was a ping.
    if (icon_button(ids[lane], texture, 20.0f, ImVec2(toggle_width, height), IM_COL32(0, 0, 0, 0),
                    app.last_operation == Operation::Ping,
                    "Toggle ping text / graph. Hover a point for details.")) {
        app.graph_toggles[lane] = !app.graph_toggles[lane];
    }
}

} // namespace

PanelMetrics panel_metrics(float content_height) {
    // The switch is strict: 759.9 gives the compact set, 760 the defaults.
    if (content_height < 760.0f) {
        return {true, 12.0f, 10.0f, 8.0f, 30.0f, 10.0f};
    }
    return {};
}

// Splits the width left after the gap in two, with the left column cut down to whole framebuffer
// pixels so that the right one starts on a pixel edge when the left one does. At 1.25 pixels per
// point, a half of 100.5 is 125.6 pixels, cut to 125, which is 100 points. The right column takes
// the remainder, so the sum still matches inner_width unless a clamp at 0 applied.
ColumnWidths column_widths(float inner_width, float pixels_per_point) {
    if (pixels_per_point <= 0.0f) {
        pixels_per_point = 1.0f;
    }
    const float half = std::max((inner_width - column_gap) / 2.0f, 0.0f);
    const float left = std::floor(half * pixels_per_point) / pixels_per_point;
    return {left, std::max(inner_width - left - column_gap, 0.0f)};
}

// Cuts the configured origin down to its host for the tooltip. After the scheme,
// "user@host:8080/path" becomes "user@host:8080", then "host:8080", then "host".
std::string ip_info_host() {
    std::string_view origin = platform::config().ip_info_origin;
    if (const auto scheme = origin.find("://"); scheme != std::string_view::npos) {
        origin.remove_prefix(scheme + 3);
    }
    // The path goes before the '@' is looked for; an '@' inside a path or query would otherwise be
    // taken for the end of the user part.
    origin = origin.substr(0, origin.find_first_of("/?#"));
    if (const auto at = origin.rfind('@'); at != std::string_view::npos) {
        origin.remove_prefix(at + 1);
    }
    // A bracketed IPv6 host contains colons of its own, so it is left whole, along with a port if
    // it has one.
    if (!origin.empty() && origin.front() != '[') {
        origin = origin.substr(0, origin.find(':'));
    }
    return std::string(origin);
}

// Gives a view into the app's own log strings, without a copy, so it must not be kept past a
// change to those logs. The left pane shows the selected host's log during a ping, and falls back
// to the lane's log when that host has none.
std::string_view lane_view_text(const DesktopApp& app, unsigned lane) {
    std::string_view text = app.lane_logs[lane];
    if (lane == 1 && app.last_operation == Operation::Ping && app.selected_ping_host) {
        if (const auto log = app.ping_logs.find(*app.selected_ping_host);
            log != app.ping_logs.end()) {
            text = log->second;
        }
    }
    if (text.size() > lane_view_limit) {
        // Keeps the end of a long log, where new output arrives.
        std::size_t cut = text.size() - lane_view_limit;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. If the cut falls on the second
        // byte of a two-byte character, it moves one byte on, so the view starts with a whole
        // character and is slightly shorter than the limit.
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) {
            ++cut;
        }
        text.remove_prefix(cut);
    }
    return text;
}

std::string_view pane_title_text(const DesktopApp& app, unsigned lane) {
    const bool left = lane == 1;
    switch (app.last_operation) {
    case Operation::Ping:
        return left ? "Ping" : "Gateway Ping";
    case Operation::Nat:
        return left ? "STUN Test Output" : "NAT Test Summary";
    case Operation::Trace:
        break;
    }
    return left ? "ICMP Trace Route" : "TCP Trace Route";
}

platform::Result<std::string> report_for_clipboard(const DesktopApp& app) {
    return app::read_report_text(app,
                                 "The report is too large to copy. Use the saved report file.");
}

void apply_capture_driver_rule(DesktopApp& app, bool was_on) {
    // Switching on without the driver is undone at once and opens the install dialog instead. A
    // setting that was already on is left alone, so the dialog does not reopen every frame.
    if (!was_on && app.enable_tracetcp && !app.service.npcap_installed) {
        app.enable_tracetcp = false;
        app.service.npcap_dialog_open = true;
    }
}

void import_report(platform::FileDialogs& dialogs, const std::filesystem::path& report_folder) {
    const platform::OpenFileOptions options{
        std::string(import_purpose),
        "Import IPs / URLs from a previous report",
        {{"Orlavin text reports", "*.txt"}, {"All files", "*.*"}},
        report_folder,
    };
    // Only opens the chooser. The answer is collected by apply_file_choice, which tells it from an
    // output-folder choice by the purpose given here.
    dialogs.open_file(options);
}

void apply_file_choice(DesktopApp& app, platform::FileDialogs& dialogs) {
    std::optional<platform::FileChoice> choice = dialogs.take_choice();
    // A cancelled chooser gives a choice without a path; it has been taken by now and changes
    // nothing.
    if (!choice || !choice->path) {
        return;
    }
    if (choice->purpose == output_folder_purpose) {
        app::change_output_folder(app, *choice->path);
        return;
    }
    if (choice->purpose != import_purpose) {
        return;
    }
    const platform::Status imported = app::import_report_file(app, choice->path->string());
    // Success and failure both replace the main status, so an old message does not outlive an
    // import.
    app.main_status = imported ? "Report settings imported." : imported.error();
}

void input_cards_gate(DesktopApp& app, platform::FileDialogs& dialogs, bool enabled, bool compact,
                      float button_height, float column_width) {
    // Disabled scopes nest: when the caller has already disabled the panel, passing false here
    // does not enable the cards again.
    ImGui::BeginDisabled(!enabled);
    input_cards_ui(app, dialogs, compact, button_height, column_width);
    ImGui::EndDisabled();
}

void input_cards_ui(DesktopApp& app, platform::FileDialogs& dialogs, bool compact,
                    float button_height, float column_width) {
    const float between = compact ? 5.0f : 8.0f;
    // A minimum height of 0 sets no floor for these cards; the finished column is then measured to
    // size the information card.
    card_frame(compact, 0.0f, [&] { destinations_card_ui(app, dialogs, compact, button_height); });
    vertical_space(between);
    card_frame(compact, 0.0f, [&] { ip_info_card_ui(app, compact); });
    vertical_space(between);
    card_frame(compact, 0.0f, [&] { dns_card_ui(app, compact); });
    vertical_space(between);
    card_frame(compact, 0.0f, [&] { trace_card_ui(app, compact, column_width); });
}

bool shows_graph(const DesktopApp& app, unsigned lane) {
    return app.last_operation == Operation::Ping && (lane == 1 || lane == 2) &&
           app.graph_toggles[lane];
}

bool shows_destination_chips(const DesktopApp& app, unsigned lane) {
    // Chips choose between text logs, so they need at least two hosts and are hidden while the
    // left pane shows its graph.
    return lane == 1 && app.last_operation == Operation::Ping && !app.graph_toggles[lane] &&
           app.ping_logs.size() > 1;
}

void output_view(DesktopApp& app, unsigned lane, float height) {
    // The layout can hand down a tiny or even negative height when the window is short; the view
    // still gets 32 points.
    height = std::max(height, 32.0f);
    if (shows_graph(app, lane)) {
        ping_graph(app, lane, height);
        return;
    }
    const float width = ImGui::GetContentRegionAvail().x;
    const bool nat = app.last_operation == Operation::Nat;
    // Wrapped lanes are the information card and, after a NAT test, the summary on the right. The
    // other views keep their long lines unbroken.
    const bool wrapped = lane == 0 || (lane == 2 && nat);
    const std::string_view text = lane_view_text(app, lane);

    std::vector<output_style::Section> sections;
    // Sections and layout are built anew each frame from the same `text` view, and all three go to
    // the drawing call together. They must describe the same text, so a change to one input has to
    // reach the others. The NAT advice is passed only for the NAT summary.
    output_style::style_output_into(
        sections, text, lane == 0,
        lane == 2 && nat ? app.nat_advice : std::optional<std::uint8_t>{}, app.host_colours);
    ImFont* mono = font(FontRole::Monospace);
    const float size = mono->FontSize * ImGui::GetIO().FontGlobalScale;
    TextLayout layout;
    layout_text(layout, text, *mono, size,
                wrapped ? std::optional<float>(view_wrap_width(width)) : std::nullopt);
    const std::array<const char*, 3> ids{"lane-0", "lane-1", "lane-2"};
    scrolling_text_view(ids[lane], ImVec2(width, height), text, sections, layout, mono, size,
                        wrapped);
}

void info_card_ui(DesktopApp& app, bool compact, float min_height) {
    card_frame(compact, min_height, [&] {
        card_title("Local Network / Public IP / DNS Lookup", compact);
        // The space and status row below take 6 + 22 = 28 of the points subtracted; the rest is
        // for what surrounds the view. A compact card of 200 leaves 137 for the text.
        output_view(app, 0, min_height - (compact ? 63.0f : 77.0f));
        vertical_space(6.0f);
        const std::string& status = app.lane_statuses[0];
        if (sized_label({status, FontRole::Small, muted()}, ImGui::GetContentRegionAvail().x,
                        22.0f)) {
            item_tooltip(status);
        }
    });
}

void pane_card_ui(DesktopApp& app, unsigned lane, bool compact, float remaining) {
    card_frame(compact, remaining, [&] {
        // Tested without regard to the lane or the graph toggles, unlike shows_destination_chips.
        // Both panes thus get the same header height, and switching to the graph does not shift
        // the body.
        const bool chips = app.last_operation == Operation::Ping && app.ping_logs.size() >= 2;
        const float header = chips ? 30.0f : (compact ? 18.0f : 20.0f);
        pane_title(app, lane, header);
        vertical_space(compact ? 3.0f : 5.0f);
        // The last 30 is the 6-point space plus the 24-point footer, and header and gap repeat the
        // values used above. Compact without chips, 300 points leave 300 - 12 - 2 - 18 - 3 - 30 =
        // 235. Change a height above or below and this sum must follow.
        const float body = compact ? remaining - 12.0f - 2.0f - header - 3.0f - 30.0f
                                   : remaining - 22.0f - 2.0f - header - 5.0f - 30.0f;
        output_view(app, lane, body);
        vertical_space(6.0f);
        pane_footer(app, lane);
    });
}

void output_panes_ui(DesktopApp& app, float left_width, float right_width, float remaining,
                     bool compact) {
    const Column left = begin_column(left_width);
    pane_card_ui(app, 1, compact, remaining);
    end_column(left);
    ImGui::SameLine(0.0f, column_gap);
    const Column right = begin_column(right_width);
    pane_card_ui(app, 2, compact, remaining);
    end_column(right);
}

// Idle, every operation can be started. During a run only the button of the running operation
// stays usable, as a stop button, until the stop flag is set; then it is disabled too and reads as
// stopping while the run winds down.
RunButtonState run_button_state(const DesktopApp& app, Operation operation) {
    const RunButton* button = &run_buttons[0];
    for (const RunButton& b : run_buttons) {
        if (b.operation == operation) {
            button = &b;
        }
    }
    const bool running = app.run_active();
    if (!running) {
        return {button->start, colours::start, true};
    }
    if (app.last_operation != operation) {
        return {button->start, colours::start, false};
    }
    if (app.stop_flag->load()) {
        return {"Stopping\xE2\x80\xA6", colours::stop, false};
    }
    return {button->stop, colours::stop, true};
}

void action_row(DesktopApp& app, bool running, float button_height,
                const std::shared_ptr<GuiContext>& ctx) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 0.0f));
    for (const RunButton& button : run_buttons) {
        const RunButtonState state = run_button_state(app, button.operation);
        const bool mine = running && app.last_operation == button.operation;
        // ImGui takes the id only from the part after "###", so the button stays the same widget
        // while its text changes between start, stop and stopping.
        const std::string label = std::string(state.text) + "###run-" +
                                  std::string(run::operation_word(button.operation));
        if (filled_button(label.c_str(), ImVec2(button.width, button_height), rgb(state.fill),
                          state.enabled)) {
            if (mine) {
                // Only raises the flag; the button goes back to its start text once run_active
                // turns false.
                app.stop_flag->store(true);
                app.main_status = "Stopping\xE2\x80\xA6";
            } else if (const platform::Status started = app::start_run(app, button.operation, ctx);
                       !started) {
                app.main_status = started.error();
            }
            // Draws again without waiting for input, since buttons drawn earlier in this row still
            // show the state before the click.
            ctx->request_repaint();
        }
        item_tooltip(button.tooltip);
        ImGui::SameLine();
    }
    // The loop ended with SameLine, so the toolbar continues the same row with the same spacing.
    toolbar_ui(app, button_height, *ctx);
    ImGui::PopStyleVar();
}

void toolbar_ui(DesktopApp& app, float button_height, GuiContext& ctx) {
    const ImU32 fill = rgb(colours::widget);
    if (filled_button("Settings", ImVec2(94.0f, button_height), fill)) {
        open_settings_window(app, ctx);
    }
    ImGui::SameLine();
    if (filled_button("Output Folder", ImVec2(118.0f, button_height), fill)) {
        if (const platform::Status opened = open_folder_in_explorer(app.output_folder); !opened) {
            app.main_status = opened.error();
        }
    }
    item_tooltip("Open the report folder in Explorer. Change it in Settings \xE2\x86\x92 Output.");
    ImGui::SameLine();
    if (filled_button("Copy Output", ImVec2(106.0f, button_height), fill)) {
        // A report that cannot be read or is too large leaves the clipboard as it was and shows
        // the reason in the main status.
        if (auto report = report_for_clipboard(app)) {
            ctx.set_clipboard_text(*report);
        } else {
            app.main_status = report.error();
        }
    }
    item_tooltip("Copy the combined report to the clipboard.");
}

void central_panel_ui(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx,
                      platform::FileDialogs& dialogs, bool running, const PanelMetrics& metrics) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Taken before anything is drawn, while the cursor still stands at the content's left edge.
    // These are screen coordinates, as the status bar gets them at the end.
    const float inner_left = window->DC.CursorPos.x;
    const float inner_bottom = window->Pos.y + window->Size.y - metrics.margin_y;
    const float inner_width = ImGui::GetContentRegionAvail().x;
    const ColumnWidths columns =
        column_widths(inner_width, ImGui::GetIO().DisplayFramebufferScale.x);

    // The settings window owns the input while it is open: the whole panel is disabled and dimmed.
    ImGui::BeginDisabled(app.settings_form.open);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(column_gap, 0.0f));

    // Upper area: the input column, then the information card as tall as that column.
    const Column inputs = begin_column(columns.left);
    input_cards_gate(app, dialogs, !running, metrics.compact, metrics.button_height, columns.left);
    end_column(inputs);
    // Reads the size of the last item, so it must come straight after end_column, before another
    // item is submitted.
    const float input_height = ImGui::GetItemRectSize().y;
    ImGui::SameLine(0.0f, column_gap);
    const Column info = begin_column(columns.right);
    info_card_ui(app, metrics.compact, input_height);
    end_column(info);

    vertical_space(metrics.gap);
    action_row(app, running, metrics.button_height, ctx);
    vertical_space(metrics.gap);

    // What is left between the cursor and the status bar goes to the panes. Measured only now,
    // because the cards and buttons above decide where the cursor stands; a short window gives 0
    // rather than a negative height.
    const float remaining = std::max(
        inner_bottom - status_bar_height - metrics.status_reserve - window->DC.CursorPos.y, 0.0f);
    output_panes_ui(app, columns.left, columns.right, remaining, metrics.compact);

    status_bar_ui(app, ctx, service_indicators(app), inner_left, inner_bottom, inner_width);
    ImGui::PopStyleVar();
    ImGui::EndDisabled();
}

void draw_main_window(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx,
                      platform::FileDialogs& dialogs) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const PanelMetrics metrics = panel_metrics(viewport->WorkSize.y);
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    // The panel's fill is the window's clear colour: drawn again as the window's background it
    // would cover every pixel twice, which a software renderer pays for in full.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, rgb(colours::panel));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(metrics.margin_x, metrics.margin_y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
        ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
        ImGuiWindowFlags_NoBackground;
    // A chooser answered since the last frame: its file is imported before the form is drawn.
    apply_file_choice(app, dialogs);
    if (ImGui::Begin("##orlavin-main", nullptr, flags)) {
        // While the chooser is open the window goes on drawing (run output keeps coming) but
        // takes no input, as under a modal dialog; it is not dimmed, since nothing is off.
        const bool chooser_open = dialogs.showing();
        // The bare flag blocks input without the dimming that BeginDisabled adds, and the disabled
        // scopes inside keep it set.
        ImGui::PushItemFlag(ImGuiItemFlags_Disabled, chooser_open);
        central_panel_ui(app, ctx, dialogs, app.run_active(), metrics);
        // Drawn after the panel has closed its own disabled scope, so an open settings window does
        // not disable these dialogs through it.
        draw_installer_dialogs(app, ctx);
        ImGui::PopItemFlag();
    }
    // Must come before End, while this window is current: the request lies in its storage. It runs
    // after the dialogs so that their fade-in request is included.
    forward_redraw_request(*ctx);
    // Needed even when Begin returned false, so it stands outside the condition.
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
}

} // namespace orlavin::ui
