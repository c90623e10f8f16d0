#include "shell/startup.hpp"

#include <fstream>
#include <sstream>

#include "app/os_integration.hpp"
#include "platform/desktop_os.hpp"
#include "platform/json.hpp"
#include "platform/temp_files.hpp"
#include "services/services.hpp"
#include "targets/targets.hpp"
#include "tray/tray.hpp"

namespace orlavin::shell {

namespace {

using Json = nlohmann::json;

bool read_text(const std::filesystem::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) {
        return false;
    }
    text = out.str();
    return true;
}

Json read_settings(const std::filesystem::path& folder) {
    std::string text;
    // A second read once the first failed, for a file that was being replaced just then.
    if (!read_text(folder / "settings.json", text) && !read_text(folder / "settings.json", text)) {
        return nullptr;
    }
    // A file too deep or otherwise invalid means defaults, as a missing one does.
    platform::Result<Json> parsed = platform::parse_json_limited(text);
    if (!parsed) {
        return nullptr;
    }
    return std::move(parsed).value();
}

std::string default_output_folder(const std::filesystem::path& settings_folder) {
    platform::Result<std::filesystem::path> documents = platform::documents_folder();
    const std::filesystem::path base = documents ? *documents : settings_folder;
    return (base / "Orlavin" / "reports").string();
}

bool stored_flag(const Json& stored, const char* key, bool fallback) {
    if (stored.is_object()) {
        if (auto it = stored.find(key); it != stored.end() && it->is_boolean()) {
            return it->get<bool>();
        }
    }
    return fallback;
}

bool has_arg(const std::vector<std::string>& arguments, std::string_view wanted) {
    for (const std::string& arg : arguments) {
        if (arg == wanted) {
            return true;
        }
    }
    return false;
}

} // namespace

std::filesystem::path settings_folder_path() {
    return platform::local_app_data_folder() / "Orlavin";
}

bool has_startup_arg(const std::vector<std::string>& arguments) {
    return has_arg(arguments, "--startup");
}

bool has_offline_arg(const std::vector<std::string>& arguments) {
    return has_arg(arguments, "--offline");
}

std::unique_ptr<app::DesktopApp> create_app(std::shared_ptr<app::GuiContext> ctx,
                                            const std::filesystem::path& settings_folder) {
    // The toolkit's zoom, fonts and theme are set by the shell before it calls this.
    auto app = std::make_unique<app::DesktopApp>();
    // Saves killed half-way leave their temporary files behind; nothing else writes to the
    // folder yet, so every such file is a leftover.
    platform::remove_stale_temp_files(settings_folder);
    // Before any tray icon exists; a click wakes the frame loop even while the window is hidden.
    std::shared_ptr<tray::TrayEvents> tray_events =
        tray::install_tray_handlers([ctx] { ctx->request_repaint(); });
    Json stored = read_settings(settings_folder);

    if (stored.is_object()) {
        if (auto folder = stored.find("output_folder");
            folder != stored.end() && folder->is_string() &&
            !targets::trim_white_space(folder->get_ref<const std::string&>()).empty()) {
            app->output_folder = folder->get<std::string>();
        }
    }
    if (app->output_folder.empty()) {
        app->output_folder = default_output_folder(settings_folder);
    }
    app->include_local_info = stored_flag(stored, "include_local_info", true);
    app->include_nslookup = stored_flag(stored, "include_nslookup", true);
    app->trace_all_ips = stored_flag(stored, "trace_all_ips", false);
    app->service = app::new_service_state(settings_folder, stored);
    services::prepare_service_state(*app);
    app->service.tray_events = std::move(tray_events);
    // A settings change that switches the tray on makes its icon the same way.
    app->service.effects.create_tray = [](const app::ServiceState& service) {
        return tray::create_tray(service);
    };

    stored = nullptr;
    app::spawn_exit_watcher(app->exit_requested, std::move(ctx));
    return app;
}

} // namespace orlavin::shell
