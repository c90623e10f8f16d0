#pragma once
// Runs ImGui frames without a window or GL: the fonts are baked on the CPU, input is set on
// the IO record between frames, and the clipboard is a string.

#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>

struct ImGuiWindow;

namespace orlavin::test {

// The active child window of the last frame whose name holds `part`; null when none does.
ImGuiWindow* active_child(std::string_view part);

class ImGuiHarness {
public:
    explicit ImGuiHarness(ImVec2 display = ImVec2(1100, 840), bool themed = true);
    ~ImGuiHarness();
    ImGuiHarness(const ImGuiHarness&) = delete;
    ImGuiHarness& operator=(const ImGuiHarness&) = delete;

    // One frame: `draw` runs inside a full-display window named "main".
    void frame(const std::function<void()>& draw);

    // Input for the next frame.
    void mouse_at(ImVec2 pos) { ImGui::GetIO().MousePos = pos; }
    void mouse_down(bool down, int button = 0) { ImGui::GetIO().MouseDown[button] = down; }
    void key(ImGuiKey key, bool down);
    void ctrl(bool down) { ImGui::GetIO().KeyCtrl = down; }
    void shift(bool down) { ImGui::GetIO().KeyShift = down; }
    // A click: press in one frame, release in the next.
    void click(ImVec2 pos, const std::function<void()>& draw, int button = 0);
    // A key press and release over two frames.
    void press(ImGuiKey key, const std::function<void()>& draw);

    const std::string& clipboard() const { return clipboard_; }

private:
    ImGuiContext* context_ = nullptr;
    std::string clipboard_;
};

} // namespace orlavin::test
