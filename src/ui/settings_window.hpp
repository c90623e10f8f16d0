#pragma once
// The settings window, drawn in the second window of the program: its card with the five tabs
// (web server, start-up, output folder, Remote Access, updates) and the footer that saves the
// form. Opening it disables and dims the main window until it closes. GUI thread only, inside
// the ImGui frame of the settings window.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "app/settings_form.hpp"
#include "platform/file_dialog.hpp"
#include "platform/result.hpp"

namespace orlavin::app {
struct DesktopApp;
class GuiContext;
} // namespace orlavin::app

namespace orlavin::ui {

using app::DesktopApp;
using app::GuiContext;

inline constexpr std::string_view settings_window_title = "Orlavin Settings";
inline constexpr std::array<float, 2> settings_window_inner{620.0f, 680.0f};
inline constexpr std::array<float, 2> settings_window_minimum{500.0f, 420.0f};
inline constexpr std::array<std::string_view, app::settings_tab_count> settings_tab_names{
    "Webserver", "Startup", "Output", "Remote Access", "Updates"};
// The chooser's answer for the output folder comes back with this purpose.
inline constexpr std::string_view output_folder_purpose = "output folder";

// Fills the form from the kept values and opens the window; brings it to the front when it is
// open already. When the shell cannot make it, the main status says so.
void open_settings_window(DesktopApp& app, GuiContext& ctx);

// Closes the window; the main window takes input again.
void close_settings_window(DesktopApp& app, GuiContext& ctx);

// One frame of the open window: Escape or the window's close button close it, otherwise the
// settings panel fills it.
void settings_viewport_ui(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx);

// The card with the tab bar and the selected tab's body, then the footer, over the available
// space of the current window.
void settings_panel_ui(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx);

// A 135 x 30 label and a one-line text field; `masked` hides what is typed. Gives whether the
// text changed.
bool labelled_field_row(const char* label, std::string& value, bool masked,
                        std::string_view tooltip = {});

// A grey 11-point hint, one line per "\n".
void hint_line(std::string_view text);

// Opens the folder chooser titled "Output Folder" at the current folder.
void pick_output_folder(platform::FileDialogs& dialogs, const std::string& current);

// The footer's save: the form's objects through the settings change; its outcome goes to the
// form status, and a typed password is cleared after a success.
void save_settings_form(DesktopApp& app, const std::shared_ptr<GuiContext>& ctx);

} // namespace orlavin::ui
