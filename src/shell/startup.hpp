#pragma once
// Start-up: the application state built from the settings folder, and the program's
// command-line switches.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop_app.hpp"
#include "app/gui_context.hpp"

namespace orlavin::shell {

// Builds the application state: settings read from the settings folder, form defaults, the
// service state, and the exit watcher started. `settings_folder` is normally
// settings_folder_path(); tests pass their own.
std::unique_ptr<app::DesktopApp> create_app(std::shared_ptr<app::GuiContext> ctx,
                                            const std::filesystem::path& settings_folder);

// LOCALAPPDATA/Orlavin when that variable is set, else the XDG configuration folder/Orlavin.
std::filesystem::path settings_folder_path();

// Whether any argument is exactly "--startup" / "--offline".
bool has_startup_arg(const std::vector<std::string>& arguments);
bool has_offline_arg(const std::vector<std::string>& arguments);

} // namespace orlavin::shell
