#pragma once
// The system's file chooser behind an interface, so tests can put a scripted chooser in its
// place (the real one is platform/gtk/file_dialog.hpp). Called on the GUI thread; the chooser
// does not block it: open_file() shows it and returns, and the answer is taken on a later frame
// once the GUI loop was woken for it.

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
    std::string purpose; // what the answer is for; it comes back with the answer
    std::string title;
    std::vector<FileFilter> filters; // the first one is selected
    std::filesystem::path folder;    // where it opens; empty: the chooser's own choice
};

// A finished chooser: the purpose it was opened for, and the chosen existing file, or nothing
// when the user cancelled or there was no chooser to show.
struct FileChoice {
    std::string purpose;
    std::optional<std::filesystem::path> path;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Shows the chooser without waiting for it; false (and nothing shown) while one is open.
    virtual bool open_file(const OpenFileOptions& options) = 0;
    // The answer of a chooser that has finished, once.
    virtual std::optional<FileChoice> take_choice() = 0;
    // Whether a chooser is open now (its window takes the input meant for this program).
    virtual bool showing() const { return false; }
};

} // namespace orlavin::platform
