#pragma once
// The small widgets every window shares: filled buttons, icon buttons, one-line labels in a
// box, the program's own toggle, card titles, the card frame and delayed tooltips.
// GUI thread only, inside an ImGui frame.

#include <cstdint>
#include <string_view>

#include <imgui.h>

#include "ui/theme.hpp"

namespace orlavin::ui {

// A text with its style, for labels drawn in a box.
struct RichText {
    std::string_view text;
    FontRole font = FontRole::Body;
    ImU32 colour = rgb(colours::text);
};

// Hovered and pressed fills of a button fill: each channel c maps to round(c*227/255)+28 and
// round(c*219/255)+36; a fully transparent fill shows #303030 and #393939.
ImU32 hovered_fill(ImU32 fill);
ImU32 pressed_fill(ImU32 fill);

// Call before each ImGui::NewFrame: Tab from a focused button or toggle goes on to the next
// control (or, with Shift, the one before) rather than back to the window's first one.
void continue_tabbing_from_focus();

// Call just before the text field `label`: Escape leaves the field being edited and keeps its
// text, where the toolkit would put back the text the edit began with.
void leave_field_on_escape(const char* label);

// A button of exactly `size` with the given resting fill; disabled ones are dimmed and do not
// react. `label` may carry an "###id" suffix so the text can change without a new identity.
// A Tab stop: Space or Enter presses it while it has keyboard focus. Gives whether it was
// clicked.
bool filled_button(const char* label, ImVec2 size, ImU32 fill, bool enabled = true);

// A filled button showing `texture` as an image_side square in its middle, without padding.
// The tooltip shows on hover, also while disabled.
bool icon_button(const char* id, ImTextureID texture, float image_side, ImVec2 size, ImU32 fill,
                 bool enabled, std::string_view tooltip);

// `text` left-aligned and vertically centred in a width x height box, on one line, cut with an
// ellipsis when too long. Gives whether the box is hovered.
bool sized_label(const RichText& text, float width, float height);

// The program's checkbox: a box that reacts to clicks, can hold keyboard focus and flips on
// Space while focused. Gives whether the value changed this frame.
bool toggle_with_description(bool& value, const char* label, float width, float height,
                             std::string_view tooltip);

// A card title in the heading style and the space below it.
void card_title(std::string_view title, bool compact);

// Shows `text` as the last item's tooltip once it has been hovered for tooltip_delay seconds,
// also when it is disabled.
void item_tooltip(std::string_view text);

// A card frame opened by begin_card and closed by end_card, around the body drawn between them.
struct CardFrame {
    ImVec2 origin;
    float width = 0.0f;
    float min_height = 0.0f;
    bool compact = false;
    ImDrawListSplitter splitter;
    float saved_content_right = 0.0f; // the window's content edge, narrowed while the body draws
    float saved_work_right = 0.0f;
};

void begin_card(CardFrame& card, bool compact, float min_height);
void end_card(CardFrame& card);

// Draws one card around `body`: fill #222222, border #393939, corner radius 12, the body
// narrowed to the available width minus 26; a min_height above 0 is the card's outer height.
template <typename Body>
void card_frame(bool compact, float min_height, Body&& body) {
    CardFrame card;
    begin_card(card, compact, min_height);
    body();
    end_card(card);
}

// A top-down column of `width` at the cursor, in which "available width" is the column's.
struct Column {
    float width = 0.0f;
    float saved_content_right = 0.0f;
    float saved_work_right = 0.0f;
};
Column begin_column(float width);
void end_column(const Column& column);

// Margins of a card: sides, top and bottom.
struct CardMargins {
    float side = 12.0f;
    float top = 10.0f;
    float bottom = 12.0f;
};
CardMargins card_margins(bool compact);

// Body width of a card of `available` width, and its inner minimum height (0 for none).
float card_body_width(float available);
float card_inner_min_height(float min_height, bool compact);

} // namespace orlavin::ui
