#pragma once
// The settings window's typed copy of the kept "webserver", "startup" and update settings, the
// objects a save hands on, and the output-folder change, which is saved at once. Nothing here
// draws; the window itself is the drawing module's. GUI thread only.

#include <cstddef>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace orlavin::app {

struct DesktopApp;

// The tabs of the settings window, in their order.
enum class SettingsTab : std::size_t { Webserver, Startup, Output, RemoteAccess, Updates };
inline constexpr std::size_t settings_tab_count = 5;

struct SettingsForm {
    bool web_enabled = false;
    bool https = true;
    bool force_https = false;
    std::string http_port = "7466";
    std::string https_port = "7467";
    bool require_login = false;
    std::string username = "admin";
    std::string password; // typed by the user only; never loaded from the settings
    std::string cert_file;
    std::string key_file;
    bool windows_startup = false;
    bool tray = false;
    bool start_hidden = false;
    bool check_updates = true;
    std::string device_name;
    std::string status;
    bool open = false;
    SettingsTab tab = SettingsTab::Webserver;
};

// A form filled from the kept values; members that are missing or of another type keep their
// defaults. Ports may be stored as strings or numbers. The device name is the host name.
SettingsForm settings_form_from_json(const nlohmann::json& webserver, const nlohmann::json& startup,
                                     bool check_updates);

// Fills the application's form again from its kept values; what the window shows of itself
// (open, the selected tab, the status line) and a password being typed stay.
void reload_settings_form(DesktopApp& app);

// What a save hands to the settings change: the "webserver" object (with "password" only when
// one was typed) and the "startup" object.
struct SettingsUpdate {
    nlohmann::json webserver;
    nlohmann::json startup;
    bool check_updates = true;
};
SettingsUpdate settings_update_from_form(const SettingsForm& form);

// Fills the form from the kept values (unless the window is open already) and marks the window
// open; the shell shows it from the next frame on.
void open_settings_window(DesktopApp& app);

// Stores a newly chosen output folder and saves the settings at once; a report whose save
// failed is saved again into it.
void change_output_folder(DesktopApp& app, const std::filesystem::path& folder);

} // namespace orlavin::app
