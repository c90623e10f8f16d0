// Entry points of Remote Access as the frame loop calls them. That module is not part of this
// build yet: nothing here pretends to run it.

#include "services/services.hpp"

namespace orlavin::services {

void start_remote_access(app::DesktopApp&, const std::shared_ptr<app::GuiContext>&) {
    // Remote Access arrives with the account module; without stored credentials it never runs.
}

void go_offline(app::DesktopApp&) {
    // Only a running Remote-Access session has anything to report.
}

} // namespace orlavin::services
