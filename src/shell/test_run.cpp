#include "shell/test_run.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/run_control.hpp"

namespace orlavin::shell {

void start_test_run(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx) {
    const char* request = std::getenv("ORLAVIN_TEST_RUN");
    if (request == nullptr || *request == '\0') {
        return;
    }
    const std::string text(request);
    const std::size_t blank = text.find(' ');
    const std::optional<run::Operation> operation = run::operation_from_word(text.substr(0, blank));
    if (!operation) {
        std::fprintf(stderr, "ORLAVIN_TEST_RUN: unknown operation in \"%s\"\n", request);
        return;
    }
    if (blank != std::string::npos) {
        app.destinations_text = text.substr(blank + 1);
    }
    if (platform::Status started = app::start_run(app, *operation, ctx); !started.ok()) {
        app.main_status = started.error();
        std::fprintf(stderr, "ORLAVIN_TEST_RUN: %s\n", started.error().c_str());
    }
}

} // namespace orlavin::shell
