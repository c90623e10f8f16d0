#include "app/settings_file.hpp"

#include <cstdio>

#include "app/desktop_app.hpp"
#include "platform/json.hpp"
#include "platform/temp_files.hpp"

namespace orlavin::app {

nlohmann::json settings_to_json(const DesktopApp& app, const nlohmann::json& webserver,
                                const nlohmann::json& startup, bool check_updates) {
    return nlohmann::json{{"output_folder", app.output_folder},
                          {"include_local_info", app.include_local_info},
                          {"include_nslookup", app.include_nslookup},
                          {"trace_all_ips", app.trace_all_ips},
                          {"webserver", webserver},
                          {"startup", startup},
                          {"check_updates", check_updates}};
}

std::string settings_text(const nlohmann::json& settings) {
    // nlohmann's default object is std::map based, so keys come out byte-wise sorted.
    return platform::dump_json(settings);
}

platform::Status save_settings(const app::ServiceState& service, const nlohmann::json& settings) {
    return platform::replace_file_atomically(service.settings_folder, "settings.json",
                                             settings_text(settings), 0600);
}

void save_app_settings(const DesktopApp& app) {
    const nlohmann::json settings = settings_to_json(
        app, app.service.webserver, app.service.startup, app.service.check_updates);
    if (platform::Status saved = save_settings(app.service, settings); !saved.ok()) {
        std::fprintf(stderr, "Could not save Vesk preview settings: %s\n", saved.error().c_str());
    }
}

} // namespace orlavin::app
