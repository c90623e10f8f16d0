/*
 * Creates an ImGui context that needs no window, and plays input to it one frame at a time. The
 * mouse and key calls only change the IO record; the next frame() lets ImGui see the change, which
 * is why a click or key press spans several frames.
 */
#include "imgui_harness.hpp"

#include <imgui_internal.h>

#include "ui/theme.hpp"

namespace orlavin::test {

// ImGui keeps windows of earlier frames in its list, so Active is needed to leave out those no
// longer drawn. The first match wins.
ImGuiWindow* active_child(std::string_view part) {
    for (ImGuiWindow* window : GImGui->Windows) {
        if ((window->Flags & ImGuiWindowFlags_ChildWindow) && window->Active &&
            std::string_view(window->Name).find(part) != std::string_view::npos) {
            return window;
        }
    }
    return nullptr;
}

ImGuiHarness::ImGuiHarness(ImVec2 display, bool themed) {
    // CreateContext makes the new context current only when there is none, so one harness must be
    // gone before the next is made.
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    // Key indexes from 1: the toolkit does not tab with a key mapped to index 0.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) {
        io.KeyMap[k] = k + 1;
    }
    // ImGui keeps this pointer, so the harness must stay where it is; it cannot be copied.
    io.ClipboardUserData = &clipboard_;
    io.SetClipboardTextFn = [](void* data, const char* text) {
        *static_cast<std::string*>(data) = text;
    };
    io.GetClipboardTextFn = [](void* data) {
        return static_cast<std::string*>(data)->c_str();
    };
    if (themed) {
        ui::setup_fonts_and_theme(1.0f);
    }
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Builds the atlas, without which NewFrame fails.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

ImGuiHarness::~ImGuiHarness() {
    ImGui::DestroyContext(context_);
}

void ImGuiHarness::frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("main", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoMove);
    draw();
    ImGui::End();
    ImGui::Render();
}

void ImGuiHarness::key(ImGuiKey key, bool down) {
    // Uses the same shift by one as the KeyMap set in the constructor.
    ImGui::GetIO().KeysDown[key + 1] = down;
}

// The first frame only moves the mouse, so the item is hovered before the button goes down.
void ImGuiHarness::click(ImVec2 pos, const std::function<void()>& draw, int button) {
    mouse_at(pos);
    frame(draw);
    mouse_down(true, button);
    frame(draw);
    mouse_down(false, button);
    frame(draw);
}

void ImGuiHarness::press(ImGuiKey k, const std::function<void()>& draw) {
    key(k, true);
    frame(draw);
    key(k, false);
    frame(draw);
}

} // namespace orlavin::test
