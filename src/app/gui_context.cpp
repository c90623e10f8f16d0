#include "windows/gui_context.hpp"

#include "diagnostics/diagnostics.hpp"

namespace orlavin::windows {

void GuiContext::run_engine(diagnostics::RunConfig config, diagnostics::EventSender sender,
                            const diagnostics::StopFlag& stop) {
    diagnostics::run_diagnostics(std::move(config), std::move(sender), stop);
}

} // namespace orlavin::windows
