#include "ui/theme.hpp"

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>

namespace orlavin::ui {

namespace {

struct FontSlot {
    FontRole role;
    float size;
};

// In the order of FontRole: the atlas index of a role is its value.
constexpr std::array<FontSlot, 5> font_slots{{
    {FontRole::Body, 12.0f},
    {FontRole::Monospace, 12.0f},
    {FontRole::Heading, 12.0f},
    {FontRole::Small, 11.0f},
    {FontRole::Tiny, 10.0f},
}};

// Latin, Greek, Cyrillic, punctuation (dashes, ellipsis), arrows, box drawing, shapes and
// check marks, and the replacement character: what tool output and our own labels use.
constexpr ImWchar glyph_ranges[] = {
    0x0020, 0x024f, 0x0370, 0x03ff, 0x0400, 0x04ff, 0x2000, 0x206f, 0x20a0, 0x20cf, 0x2100, 0x214f,
    0x2190, 0x21ff, 0x2200, 0x22ff, 0x2500, 0x25ff, 0x2700, 0x27bf, 0xfffd, 0xfffd, 0,
};

// A TrueType/OpenType font or collection, by its first four bytes.
bool looks_like_font(const std::vector<char>& data) {
    if (data.size() < 12) {
        return false;
    }
    static constexpr std::array<std::array<char, 4>, 4> magics{{
        {'\x00', '\x01', '\x00', '\x00'},
        {'O', 'T', 'T', 'O'},
        {'t', 'r', 'u', 'e'},
        {'t', 't', 'c', 'f'},
    }};
    for (const auto& magic : magics) {
        if (std::memcmp(data.data(), magic.data(), 4) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<char> read_font(const std::optional<std::filesystem::path>& path) {
    if (!path) {
        return {};
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        return {};
    }
    std::vector<char> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || !looks_like_font(data)) {
        return {};
    }
    return data;
}

std::optional<std::filesystem::path> match_font(FcConfig* config, const char* name) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
    if (pattern == nullptr) {
        return std::nullopt;
    }
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    std::optional<std::filesystem::path> path;
    FcChar8* file = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        path = std::filesystem::path(reinterpret_cast<const char*>(file));
    }
    if (match != nullptr) {
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return path;
}

// Adds one style: the font file when it was read, else the toolkit's own font.
void add_font(ImFontAtlas& atlas, const std::vector<char>& data, float size,
              float pixels_per_point) {
    ImFontConfig config;
    config.SizePixels = size * pixels_per_point;
    if (data.empty()) {
        atlas.AddFontDefault(&config);
        return;
    }
    // The atlas frees the copy with ImGui's allocator.
    void* copy = ImGui::MemAlloc(data.size());
    std::memcpy(copy, data.data(), data.size());
    config.FontDataOwnedByAtlas = true;
    atlas.AddFontFromMemoryTTF(copy, static_cast<int>(data.size()), size * pixels_per_point,
                               &config, glyph_ranges);
}

} // namespace

ImVec4 rgb_f(std::uint32_t hex) {
    return ImGui::ColorConvertU32ToFloat4(rgb(hex));
}

ImFont* font(FontRole role) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const int index = static_cast<int>(role);
    if (atlas->Fonts.Size < static_cast<int>(font_slots.size())) {
        return ImGui::GetFont();
    }
    return atlas->Fonts[index];
}

FontFiles find_font_files() {
    FontFiles files;
    if (!FcInit()) {
        return files;
    }
    FcConfig* config = FcConfigGetCurrent();
    files.proportional = match_font(config, "sans-serif");
    files.monospace = match_font(config, "monospace");
    files.bold = match_font(config, "sans-serif:bold");
    return files;
}

bool install_fonts(ImFontAtlas& atlas, const FontFiles& files, float pixels_per_point) {
    if (pixels_per_point <= 0.0f) {
        pixels_per_point = 1.0f;
    }
    const std::vector<char> proportional = read_font(files.proportional);
    const std::vector<char> monospace = read_font(files.monospace);
    const std::vector<char> bold = read_font(files.bold);
    const bool heading_bold = !bold.empty();

    atlas.Clear();
    for (const FontSlot& slot : font_slots) {
        const std::vector<char>* data = &proportional;
        if (slot.role == FontRole::Monospace) {
            data = &monospace;
        } else if (slot.role == FontRole::Heading && heading_bold) {
            data = &bold;
        }
        add_font(atlas, *data, slot.size, pixels_per_point);
    }
    return heading_bold;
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

void share_fonts_and_theme(float pixels_per_point) {
    ImGuiIO& io = ImGui::GetIO();
    io.FontDefault = font(FontRole::Body);
    io.FontGlobalScale = pixels_per_point > 0.0f ? 1.0f / pixels_per_point : 1.0f;
    apply_theme(ImGui::GetStyle());
}

} // namespace orlavin::ui
