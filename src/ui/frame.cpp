/*
 * Collects the earliest redraw that widgets ask for while a window tree is drawn, in the state
 * storage of its root window. Requests lower the value, and taking it resets it, which must happen
 * while that window is still current.
 */
#include "ui/frame.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/gui_context.hpp"

namespace orlavin::ui {

namespace {

constexpr float none = 1.0e9f;

ImGuiStorage* root_storage() {
    ImGuiWindow* window = ImGui::GetCurrentContext() ? GImGui->CurrentWindow : nullptr;
    return window != nullptr ? &window->RootWindow->StateStorage : nullptr;
}

ImGuiID redraw_key() {
    return ImHashStr("orlavin-redraw-in");
}

} // namespace

void request_redraw_in(float seconds) {
    if (ImGuiStorage* storage = root_storage()) {
        float* slot = storage->GetFloatRef(redraw_key(), none);
        *slot = std::min(*slot, std::max(seconds, 0.0f));
    }
}

std::optional<float> take_redraw_request() {
    ImGuiStorage* storage = root_storage();
    if (storage == nullptr) {
        return std::nullopt;
    }
    float* slot = storage->GetFloatRef(redraw_key(), none);
    const float seconds = *slot;
    *slot = none;
    // The default doubles as "no request", so an untouched slot gives nullopt.
    if (seconds >= none) {
        return std::nullopt;
    }
    return seconds;
}

void forward_redraw_request(app::GuiContext& ctx) {
    if (const std::optional<float> seconds = take_redraw_request()) {
        // Rounded up, plus one: 1/60 second is 16.67 ms, so 17, then 18 ms.
        ctx.request_repaint_after(
            std::chrono::milliseconds(static_cast<long>(std::ceil(*seconds * 1000.0f)) + 1));
    }
}

} // namespace orlavin::ui
