#include "windows/frame_draw.hpp"

#include <imgui.h>

#include "ui/icons.hpp"
#include "windows/desktop_app.hpp"
#include "windows/os_integration.hpp"

namespace orlavin::windows {

void draw_frame(DesktopApp& app, const std::shared_ptr<GuiContext>&) {
    if (!app.ui_icons) {
        app.ui_icons = ui::load_ui_icons(capture_driver_installed());
    }
    // Until the main window's cards and panes are drawn here, the frame shows the status
    // line on the panel's fill.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0x19, 0x19, 0x19, 0xFF));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus;
    if (ImGui::Begin("##orlavin-main", nullptr, flags)) {
        ImGui::TextUnformatted(app.main_status.c_str());
    }
    ImGui::End();
    ImGui::PopStyleColor();
}

} // namespace orlavin::windows
