#pragma once
// A second window of the program beside the main one (the settings window). The application
// asks the shell to open and close it through the GUI handle; the shell draws it every frame in
// a GUI context of its own that shares the main window's fonts. GUI thread only.

#include <array>
#include <string>

namespace orlavin::app {

struct SecondWindowOptions {
    std::string title;
    std::array<float, 2> inner{};   // points, at the main window's zoom
    std::array<float, 2> minimum{}; // points
    bool dark_title_bar = true;     // ask the window manager for its dark decoration
};

} // namespace orlavin::app
