/*
 * Supplies what a window shell inherits when it overrides nothing: a chooser that answers each
 * request as cancelled, a refused second window, and a run passed straight to the diagnostics
 * engine on the calling thread.
 */
#include "app/gui_context.hpp"

#include <utility>

#include "diagnostics/diagnostics.hpp"

namespace orlavin::app {

namespace {

// For a shell without a chooser: every request ends at once as if cancelled.
class NoFileDialogs final : public platform::FileDialogs {
public:
    bool open_file(const platform::OpenFileOptions& options) override {
        // One answer is held at a time, so a second request before take_choice replaces the first.
        answer_ = platform::FileChoice{options.purpose, std::nullopt};
        return true;
    }
    std::optional<platform::FileChoice> take_choice() override {
        // The exchange empties the slot, so each answer is handed out once.
        return std::exchange(answer_, std::nullopt);
    }

private:
    std::optional<platform::FileChoice> answer_;
};

} // namespace

platform::FileDialogs& GuiContext::file_dialogs() {
    static NoFileDialogs none;
    return none;
}

bool GuiContext::open_second_window(const SecondWindowOptions&) {
    return false;
}

void GuiContext::run_engine(run::RunConfig config, run::EventSender sender,
                            const run::StopFlag& stop) {
    diagnostics::run_diagnostics(std::move(config), std::move(sender), stop);
}

} // namespace orlavin::app
