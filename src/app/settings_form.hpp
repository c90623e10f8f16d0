#pragma once
// The settings window's typed copy of the kept web-server settings, and whether the window is
// open. The settings window edits it; the web-server controls open the window on its first tab
// and tell the user what is missing. GUI thread only.

#include <cstdint>
#include <string>

namespace orlavin::app {

struct DesktopApp;

enum class SettingsTab : std::uint8_t { Webserver = 0, Startup, Output, RemoteAccess, Updates };

struct SettingsForm {
    bool open = false; // the settings window is shown
    SettingsTab tab = SettingsTab::Webserver;
    bool web_enabled = false;
    bool require_login = false;
    std::string status; // the footer's status line
};

// Fills the form again from the kept settings, after they changed outside the window.
void reload_settings_form(DesktopApp& app);

// Opens the settings window (it shows from the next frame on).
void open_settings_window(DesktopApp& app);

} // namespace orlavin::app
