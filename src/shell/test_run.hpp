#pragma once
// The one hook by which tests of the real program start a run without clicking: the
// ORLAVIN_TEST_RUN environment variable. Nothing else in the program reads it.

#include <memory>

#include "app/desktop_app.hpp"
#include "app/gui_context.hpp"

namespace orlavin::shell {

// ORLAVIN_TEST_RUN="ping 127.0.0.1" starts that run as the Start button would; unset or empty
// does nothing. Not meant for users.
void start_test_run(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx);

} // namespace orlavin::shell
