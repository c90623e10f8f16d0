#include "windows/tray.hpp"

namespace orlavin::windows {

platform::Result<std::shared_ptr<TrayIcon>> create_tray(GuiContext&) {
    // The status-notifier tray icon arrives with its own module; until then the program runs
    // without one and the caller shows why.
    return platform::fail("The tray icon is not available in this build.");
}

} // namespace orlavin::windows
