#include "app/gui_context.hpp"

#include "diagnostics/diagnostics.hpp"

namespace orlavin::app {

void GuiContext::run_engine(run::RunConfig config, run::EventSender sender,
                            const run::StopFlag& stop) {
    diagnostics::run_diagnostics(std::move(config), std::move(sender), stop);
}

} // namespace orlavin::app
