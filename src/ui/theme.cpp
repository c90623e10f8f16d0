#include "ui/theme.hpp"

namespace orlavin::ui {

ImVec4 rgb_f(std::uint32_t hex) {
    return ImGui::ColorConvertU32ToFloat4(rgb(hex));
}

void apply_theme(ImGuiStyle& style) {
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = rgb_f(colours::text);
    c[ImGuiCol_WindowBg] = rgb_f(colours::panel);
    c[ImGuiCol_FrameBg] = rgb_f(colours::field);
    c[ImGuiCol_FrameBgHovered] = rgb_f(colours::field);
    c[ImGuiCol_FrameBgActive] = rgb_f(colours::field);
    c[ImGuiCol_Button] = rgb_f(colours::widget);
    c[ImGuiCol_ButtonHovered] = rgb_f(colours::widget_hovered);
    c[ImGuiCol_ButtonActive] = rgb_f(0x373737);
    c[ImGuiCol_Border] = rgb_f(colours::widget_border);
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    // The keyboard focus mark, in the theme's light grey rather than the toolkit's blue.
    c[ImGuiCol_NavHighlight] = rgb_f(colours::muted);
    // Dialogs and tooltips are windows too: opaque in the window colour, their title bars in
    // the widget grey rather than the toolkit's blue, and what lies under a modal one darkened.
    c[ImGuiCol_PopupBg] = rgb_f(colours::panel);
    c[ImGuiCol_TitleBg] = rgb_f(colours::widget);
    c[ImGuiCol_TitleBgActive] = rgb_f(colours::widget);
    c[ImGuiCol_TitleBgCollapsed] = rgb_f(colours::widget);
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.4f);

    style.FrameBorderSize = 1.0f;
    style.WindowBorderSize = 0.0f;
    style.ChildBorderSize = 1.0f;
    style.PopupBorderSize = 1.0f;
    style.FrameRounding = 8.0f;
    style.GrabRounding = 8.0f;
    style.PopupRounding = 6.0f;
    style.ItemSpacing = ImVec2(8.0f, 0.0f);
    style.FramePadding = ImVec2(8.0f, 3.0f);
    // The toolkit draws the handle inset by scrollbar_inset on every side of the bar's area.
    style.ScrollbarSize = scrollbar_width + 2.0f * scrollbar_inset;
    style.ScrollbarRounding = 4.0f;
    style.GrabMinSize = 12.0f;
    style.WindowPadding = ImVec2(8.0f, 8.0f);
}

void setup_fonts_and_theme(float pixels_per_point) {
    install_fonts(*ImGui::GetIO().Fonts, find_font_files(), pixels_per_point);
    share_fonts_and_theme(pixels_per_point);
}

void setup_fonts_and_theme(FontLibrary& library, float pixels_per_point) {
    library.fill(*ImGui::GetIO().Fonts);
    use_font_library(&library);
    share_fonts_and_theme(pixels_per_point);
}

void share_fonts_and_theme(float pixels_per_point) {
    ImGuiIO& io = ImGui::GetIO();
    io.FontDefault = font(FontRole::Body);
    io.FontGlobalScale = pixels_per_point > 0.0f ? 1.0f / pixels_per_point : 1.0f;
    apply_theme(ImGui::GetStyle());
}

} // namespace orlavin::ui
