#pragma once
// The desktop side of desktop requests: the frame-loop step that takes queued requests, and
// the one table of actions that the browser API and Remote Access share. GUI thread only.

#include <cstddef>
#include <memory>
#include <string>

#include "app/desktop_app.hpp"
#include "app/gui_context.hpp"
#include "app/service_state.hpp"

namespace orlavin::services {

using app::Json;

// Requests taken per frame at most; dropped ones count too.
inline constexpr std::size_t desktop_requests_per_frame = 8;
// The longest destination list a request may carry, in bytes.
inline constexpr std::size_t max_request_destinations = 100'000;

// Frame step: takes up to 8 queued requests without waiting. One whose deadline has come is
// dropped without a reply (its sender has given up); while the program exits or waits for a
// run to end before closing, every reply is "Orlavin is closing."; otherwise the reply is
// handle_desktop_request's.
void drain_desktop_requests(app::DesktopApp& app, const std::shared_ptr<app::GuiContext>& ctx);

// Executes one action. Actions that start a run or change the form run only while no run is
// active; those and every unknown name answer "Action unavailable while Orlavin is busy.".
app::DesktopReply handle_desktop_request(app::DesktopApp& app, const std::string& action,
                                         const Json& params,
                                         const std::shared_ptr<app::GuiContext>& ctx);

} // namespace orlavin::services
