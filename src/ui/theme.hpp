#pragma once
// The desktop look: fonts found through fontconfig, the dark theme on Dear ImGui's style, and
// the colour helpers the drawing code shares. Set up once on the GUI thread before the first
// frame.

#include <cstdint>

#include <imgui.h>

#include "output_style/output_style.hpp"
#include "ui/fonts.hpp"

namespace orlavin::ui {

// 0xRRGGBB, fully opaque, as ImGui's packed colour.
constexpr ImU32 rgb(std::uint32_t hex) {
    return IM_COL32((hex >> 16) & 0xff, (hex >> 8) & 0xff, hex & 0xff, 0xff);
}
ImVec4 rgb_f(std::uint32_t hex);
constexpr ImU32 to_imgui(output_style::Colour c) {
    return IM_COL32(c.r, c.g, c.b, c.a);
}

// Colours the window Parts share.
namespace colours {
inline constexpr std::uint32_t panel = 0x191919;
inline constexpr std::uint32_t text = 0xededed;
inline constexpr std::uint32_t field = 0x2c2c2c;
inline constexpr std::uint32_t widget = 0x303030;
inline constexpr std::uint32_t widget_border = 0x414141;
inline constexpr std::uint32_t widget_hovered = 0x3e3e3e;
inline constexpr std::uint32_t card = 0x222222;
inline constexpr std::uint32_t card_border = 0x393939;
inline constexpr std::uint32_t muted = 0xaaaaaa;
inline constexpr std::uint32_t start = 0x238636;
inline constexpr std::uint32_t stop = 0xb83232;
} // namespace colours

// Scroll bars: a visible handle 8 points wide. The toolkit insets the handle by up to 3 points
// on each side of the bar's area, so that area is 14 wide.
inline constexpr float scrollbar_width = 8.0f;
inline constexpr float scrollbar_inset = 3.0f;

// The program's dark style on top of the toolkit's dark colours.
void apply_theme(ImGuiStyle& style);

// Both halves on the current context: fonts from fontconfig, then the style.
void setup_fonts_and_theme(float pixels_per_point = 1.0f);
// The same with the fonts of `library`, which the context's noted characters then feed.
void setup_fonts_and_theme(FontLibrary& library, float pixels_per_point);

// For a further context made with the first context's font atlas: its default font, the scale
// the fonts were baked for, and the style; no fonts are added.
void share_fonts_and_theme(float pixels_per_point);

// Seconds of hovering before a tooltip shows.
inline constexpr float tooltip_delay = 0.2f;
// Widest tooltip, in points.
inline constexpr float tooltip_width = 600.0f;

} // namespace orlavin::ui
