#pragma once
// settings.json: the form options, output folder, web-server, start-up and update settings,
// written whole and atomically (compact JSON, keys sorted) whenever a setting changes and at
// exit. GUI thread only.

#include <string>

#include <nlohmann/json.hpp>

#include "app/service_state.hpp"
#include "platform/result.hpp"

namespace orlavin::app {

struct DesktopApp;

// The settings object of the application state with the kept "webserver" and "startup"
// objects and the update option.
nlohmann::json settings_to_json(const DesktopApp& app, const nlohmann::json& webserver,
                                const nlohmann::json& startup, bool check_updates);

// Writes `settings` as settings.json into the settings folder (readable by the user only);
// the previous file stays whole when anything fails.
platform::Status save_settings(const app::ServiceState& service, const nlohmann::json& settings);

// settings_to_json of the application, then save_settings; a failure goes to standard error.
void save_app_settings(const DesktopApp& app);

// The compact, sorted JSON text that settings.json holds (invalid UTF-8 replaced).
std::string settings_text(const nlohmann::json& settings);

} // namespace orlavin::app
