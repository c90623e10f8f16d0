#pragma once
// The main window: the central panel with the input cards and the information card, the action
// row and toolbar, the two output panes and the status strip. Reads and changes DesktopApp on
// the GUI thread, inside an ImGui frame.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/os_integration.hpp"
#include "app/report_files.hpp"
#include "platform/file_dialog.hpp"
#include "platform/result.hpp"
#include "run/run_types.hpp"

namespace orlavin::app {
struct DesktopApp;
class GuiContext;
} // namespace orlavin::app

namespace orlavin::ui {

using app::DesktopApp;
using app::GuiContext;

// The sizes that change with the height of the window's content area.
struct PanelMetrics {
    bool compact = false;
    float margin_x = 18.0f;
    float margin_y = 16.0f;
    float gap = 14.0f;
    float button_height = 34.0f;
    float status_reserve = 16.0f; // kept free above the status bar
};

inline constexpr float status_bar_height = 36.0f;
inline constexpr float column_gap = 12.0f;

// Compact below 760 points of content height.
PanelMetrics panel_metrics(float content_height);

struct ColumnWidths {
    float left = 0.0f;
    float right = 0.0f;
};

// The left column is (inner width - 12) / 2 rounded down to a whole physical pixel; the right
// column takes the rest.
ColumnWidths column_widths(float inner_width, float pixels_per_point);

// The whole main window of one frame: a borderless window over the work area, filled #191919,
// holding the central panel. Asks `ctx` for a later frame when a widget needs one.
void draw_main_window(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx,
                      platform::FileDialogs& dialogs);

void central_panel_ui(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx,
                      platform::FileDialogs& dialogs, bool running, const PanelMetrics& metrics);

// What a run button shows: start text and green without a run (disabled while another
// operation runs), stop text and red during its own run, "Stopping…" (disabled) once stopped.
struct RunButtonState {
    std::string_view text;
    std::uint32_t fill = 0; // 0xRRGGBB
    bool enabled = false;
};
RunButtonState run_button_state(const DesktopApp& app, run::Operation operation);

// The three start/stop buttons, then the toolbar, in one row.
void action_row(DesktopApp& app, bool running, float button_height,
                const std::shared_ptr<GuiContext>& ctx);
void toolbar_ui(DesktopApp& app, float button_height, GuiContext& ctx);

using app::open_folder_in_explorer;

// The report of the last run as clipboard text: at most 16 MiB, invalid UTF-8 replaced.
platform::Result<std::string> report_for_clipboard(const DesktopApp& app);

// The input column: disabled while a run is active.
void input_cards_gate(DesktopApp& app, platform::FileDialogs& dialogs, bool enabled, bool compact,
                      float button_height, float column_width);
void input_cards_ui(DesktopApp& app, platform::FileDialogs& dialogs, bool compact,
                    float button_height, float column_width);

// After the "TCP Trace Route" toggle: switched on without the capture driver, it goes back off
// and the driver's install dialog is asked for.
void apply_capture_driver_rule(DesktopApp& app, bool was_on);

// Opens the chooser for a saved report, in the report folder; its answer is imported by
// apply_file_choice.
void import_report(platform::FileDialogs& dialogs, const std::filesystem::path& report_folder);
inline constexpr std::string_view import_purpose = "import report";

// Takes a finished chooser's answer: a chosen report's destinations, ports and options go into
// the form, and the status says how the import went; a cancel changes nothing.
void apply_file_choice(DesktopApp& app, platform::FileDialogs& dialogs);

// The information card (lane 0) of `min_height`, and the two panes below the action row.
void info_card_ui(DesktopApp& app, bool compact, float min_height);
void output_panes_ui(DesktopApp& app, float left_width, float right_width, float remaining,
                     bool compact);
void pane_card_ui(DesktopApp& app, unsigned lane, bool compact, float remaining);

// A lane's body at the available width and `height` (at least 32): its text, or in a ping run
// the graph of lane 1 or 2 while that lane's graph toggle is on.
void output_view(DesktopApp& app, unsigned lane, float height);
bool shows_graph(const DesktopApp& app, unsigned lane);

// Whether the left pane's header holds the host chips: a ping run showing text with more than
// one host.
bool shows_destination_chips(const DesktopApp& app, unsigned lane);

// The text a lane's view shows: in a ping run lane 1 shows the selected host's ping log when
// that host has one; only the last 40,000 bytes, starting at a character boundary.
std::string_view lane_view_text(const DesktopApp& app, unsigned lane);

// The pane title of `lane` (1 or 2) for the last run's operation.
std::string_view pane_title_text(const DesktopApp& app, unsigned lane);

// The host name of the IP-information service, for the "Public IP Info" tooltip.
std::string ip_info_host();

// Bytes of a lane shown at most.
inline constexpr std::size_t lane_view_limit = 40'000;
// Largest report the toolbar copies.
inline constexpr std::size_t clipboard_report_limit = app::report_memory_limit;

} // namespace orlavin::ui
