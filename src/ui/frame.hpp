#pragma once
// Per-frame requests from widgets to the frame loop: the next redraw a widget needs although no
// input arrives (a tooltip that shows after its delay). Kept in the storage of the window tree
// being drawn, so nothing outlives the frame. GUI thread only.

#include <optional>

namespace orlavin::app {
class GuiContext;
}

namespace orlavin::ui {

// Asks for another frame within `seconds`, from inside a window.
void request_redraw_in(float seconds);

// The earliest redraw asked for in the current window tree since the last call, in seconds
// from now; call before ending the top-level window.
std::optional<float> take_redraw_request();

// take_redraw_request, handed to the GUI handle as a repaint deadline; call before ending the
// top-level window.
void forward_redraw_request(app::GuiContext& ctx);

} // namespace orlavin::ui
