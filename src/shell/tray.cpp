#include "shell/tray.hpp"

namespace orlavin::shell {

platform::Result<std::shared_ptr<app::TrayIcon>>
create_tray(const std::shared_ptr<app::GuiContext>&) {
    // The status-notifier tray icon arrives with its own module; until then the program runs
    // without one and the caller shows why.
    return platform::fail("The tray icon is not available in this build.");
}

} // namespace orlavin::shell
