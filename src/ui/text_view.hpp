#pragma once
// The read-only output view: coloured text laid out in rows, drawn line by line for the visible
// rows only, with mouse selection, Ctrl+A, Ctrl+C and a "Copy" context menu, inside a scroll area
// that sticks to the end. The text is never changed. GUI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "output_style/output_style.hpp"

namespace orlavin::ui {

// A text cut into rows at its line breaks and, when wrapping, at the wrap width.
struct TextLayout {
    struct Row {
        std::uint32_t begin = 0; // first byte
        std::uint32_t end = 0;   // one past the last byte shown (line break and '\r' excluded)
        std::uint32_t next = 0;  // first byte of the next row
        float width = 0.0f;
    };
    std::vector<Row> rows;
    float width = 0.0f;
    float line_height = 0.0f;

    float height() const { return line_height * static_cast<float>(rows.size()); }
};

// Lays `text` out in `font` at `size` points; breaks rows that pass `wrap_width` between words
// (inside a word when it is wider than the row).
void layout_text(TextLayout& layout, std::string_view text, const ImFont& font, float size,
                 std::optional<float> wrap_width);

// The byte range [begin, end) of the word around `offset`: a run of non-blank characters.
std::pair<std::size_t, std::size_t> word_at(std::string_view text, std::size_t offset);

// The selectable text itself, at the cursor: at least the visible width and one row high.
// Selection state lives in the toolkit's storage under `id`.
void output_text_edit(ImGuiID id, std::string_view text,
                      std::span<const output_style::Section> sections, const TextLayout& layout,
                      ImFont* font, float size);

// A scroll area of `size` (both ways, its own identity from `str_id`) that follows the bottom,
// and the right edge for unwrapped text, while it is scrolled to that end; holds
// output_text_edit over the laid-out text.
void scrolling_text_view(const char* str_id, ImVec2 size, std::string_view text,
                         std::span<const output_style::Section> sections, const TextLayout& layout,
                         ImFont* font, float font_size, bool wrapped);

// Where a finished selection goes (the X primary selection, pasted elsewhere by a middle click):
// called with the selected text when the mouse button that made it is released, or on Ctrl+A.
void set_primary_selection_hook(std::function<void(const std::string&)> hook);

// Padding inside a view: the text sits this far in from the left and right edges.
inline constexpr float view_padding_x = 8.0f;
inline constexpr float view_padding_y = 4.0f;

// The wrap width of a view of `view_width`: less its padding, the scroll bar and its margin.
float view_wrap_width(float view_width);

} // namespace orlavin::ui
