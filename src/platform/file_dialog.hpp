#pragma once
// The system's file chooser behind an interface, so tests can put a scripted chooser in its
// place (the real one is platform/gtk/file_dialog.hpp). GUI thread only: the dialog is modal and
// returns when the user is done.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orlavin::platform {

// One entry of the file-type list: its name and a pattern ("*.*" means every file).
struct FileFilter {
    std::string name;
    std::string pattern;
};

struct OpenFileOptions {
    std::string title;
    std::vector<FileFilter> filters; // the first one is selected
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen existing file; nothing when the user cancels or the dialog fails.
    virtual std::optional<std::filesystem::path> open_file(const OpenFileOptions& options) = 0;
};

} // namespace orlavin::platform
