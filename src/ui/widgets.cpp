#include "ui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "ui/frame.hpp"

namespace orlavin::ui {

namespace {

ImU32 map_channels(ImU32 fill, int scale, int offset) {
    ImU32 out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int c = static_cast<int>((fill >> shift) & 0xff);
        const int mapped = static_cast<int>(std::lround(c * scale / 255.0)) + offset;
        out |= static_cast<ImU32>(std::min(mapped, 255)) << shift;
    }
    return out;
}

// A packed colour with the current style alpha (dimmed inside a disabled block).
ImU32 faded(ImU32 colour) {
    return ImGui::GetColorU32(ImGui::ColorConvertU32ToFloat4(colour));
}

float role_size(FontRole role) {
    return font(role)->FontSize * ImGui::GetIO().FontGlobalScale;
}

// The part of a label that is shown: everything before "##".
std::string_view visible_label(const char* label) {
    std::string_view text(label);
    return text.substr(0, text.find("##"));
}

} // namespace

ImU32 hovered_fill(ImU32 fill) {
    if (fill == 0) {
        return rgb(0x303030);
    }
    return map_channels(fill, 227, 28);
}

ImU32 pressed_fill(ImU32 fill) {
    if (fill == 0) {
        return rgb(0x393939);
    }
    return map_channels(fill, 219, 36);
}

namespace {

// Keyboard focus of a Tab stop: Tab (or Shift+Tab) moving onto the item makes it the focused
// item with its mark shown. Recorded in the root window's storage as well, since the toolkit
// also gives a window's first item its navigation id without any key having been pressed.
ImGuiID focus_key() {
    return ImHashStr("orlavin-keyboard-focus");
}

void take_tab_focus(ImGuiID id, bool disabled) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = g.CurrentWindow;
    const bool tabbed_to = (g.LastItemData.StatusFlags & ImGuiItemStatusFlags_FocusedByTabbing) ||
                           g.NavJustMovedToId == id;
    if (!tabbed_to || disabled) {
        return;
    }
    if (g.ActiveId != 0 && g.ActiveId != id) {
        ImGui::ClearActiveID();
    }
    ImGui::SetFocusID(id, window);
    g.NavDisableHighlight = false;
    window->RootWindow->StateStorage.SetInt(focus_key(), static_cast<int>(id));
}

bool has_keyboard_focus(ImGuiID id, bool disabled) {
    ImGuiContext& g = *GImGui;
    const ImGuiStorage& storage = g.CurrentWindow->RootWindow->StateStorage;
    return g.NavId == id && storage.GetInt(focus_key()) == static_cast<int>(id) && !disabled;
}

// Space presses the focused item through the toolkit's navigation; Enter does here too, as on
// every desktop. Not while a field is being edited: Enter belongs to the field then.
bool enter_pressed_on(ImGuiID id, bool disabled) {
    ImGuiContext& g = *GImGui;
    return has_keyboard_focus(id, disabled) && (g.ActiveId == 0 || g.ActiveId == id) &&
           (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
            ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
}

// The focus mark: a 2-point outline in the theme's focus colour just outside the item.
void draw_focus_mark(const ImRect& box, ImGuiID id, bool disabled, float rounding) {
    ImGuiContext& g = *GImGui;
    if (!has_keyboard_focus(id, disabled) || g.NavDisableHighlight) {
        return;
    }
    g.CurrentWindow->DrawList->AddRect(
        ImVec2(box.Min.x - 2.0f, box.Min.y - 2.0f), ImVec2(box.Max.x + 2.0f, box.Max.y + 2.0f),
        ImGui::GetColorU32(ImGuiCol_NavHighlight), rounding + 2.0f, ImDrawFlags_None, 2.0f);
}

} // namespace

void continue_tabbing_from_focus() {
    if (ImGui::GetCurrentContext() == nullptr) {
        return;
    }
    ImGuiContext& g = *GImGui;
    const ImGuiIO& io = g.IO;
    const int tab = io.KeyMap[ImGuiKey_Tab];
    // Newly pressed: down now, up in the frame before (its duration is not counted yet).
    if (tab < 0 || tab >= IM_ARRAYSIZE(io.KeysDown) || !io.KeysDown[tab] ||
        io.KeysDownDuration[tab] >= 0.0f) {
        return;
    }
    if (g.ActiveId != 0 || g.NavId == 0 || g.NavWindow == nullptr) {
        return;
    }
    // Only from one of our buttons or toggles that holds the keyboard focus. The toolkit starts
    // over from the window's first item when Tab is pressed and nothing is active; an item
    // active (from the keyboard, so that no click is read into it) moves on from itself.
    if (g.NavWindow->RootWindow->StateStorage.GetInt(focus_key()) != static_cast<int>(g.NavId)) {
        return;
    }
    ImGui::SetActiveID(g.NavId, g.NavWindow);
    g.ActiveIdSource = ImGuiInputSource_Nav;
}

void leave_field_on_escape(const char* label) {
    ImGuiContext& g = *GImGui;
    const ImGuiID id = g.CurrentWindow->GetID(label);
    // The toolkit's field would put back the text it had when editing began; a user who
    // presses Escape to get out of a field keeps what was typed.
    if (g.ActiveId == id && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        ImGui::ClearActiveID();
        ImGui::SetFocusID(id, g.CurrentWindow);
        g.NavDisableHighlight = false;
    }
}

bool filled_button(const char* label, ImVec2 size, ImU32 fill, bool enabled) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) {
        return false;
    }
    ImGuiContext& g = *GImGui;
    ImGui::BeginDisabled(!enabled);
    const ImGuiID id = window->GetID(label);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect box(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size, g.Style.FramePadding.y);
    // A Tab stop, which the toolkit's own buttons are not.
    if (!ImGui::ItemAdd(box, id, nullptr, ImGuiItemFlags_Inputable)) {
        ImGui::EndDisabled();
        return false;
    }
    const bool disabled = !enabled;
    take_tab_focus(id, disabled);
    bool hovered = false;
    bool held = false;
    bool clicked = ImGui::ButtonBehavior(box, id, &hovered, &held);
    if (!clicked && !disabled && enter_pressed_on(id, disabled)) {
        clicked = true;
    }
    if (clicked || held) {
        window->RootWindow->StateStorage.SetInt(focus_key(), static_cast<int>(id));
    }
    const ImU32 colour = held && hovered ? pressed_fill(fill) : hovered ? hovered_fill(fill) : fill;
    constexpr float rounding = 8.0f;
    ImGui::RenderFrame(box.Min, box.Max, faded(colour), true, rounding);
    draw_focus_mark(box, id, disabled, rounding);
    const std::string_view text = visible_label(label);
    note_text(text);
    const char* text_end = ImGui::FindRenderedTextEnd(text.data(), text.data() + text.size());
    ImGui::RenderTextClipped(
        ImVec2(box.Min.x + g.Style.FramePadding.x, box.Min.y + g.Style.FramePadding.y),
        ImVec2(box.Max.x - g.Style.FramePadding.x, box.Max.y - g.Style.FramePadding.y), text.data(),
        text_end, nullptr, g.Style.ButtonTextAlign, &box);
    IMGUI_TEST_ENGINE_ITEM_INFO(id, label, g.LastItemData.StatusFlags);
    ImGui::EndDisabled();
    return clicked && enabled;
}

bool icon_button(const char* id, ImTextureID texture, float image_side, ImVec2 size, ImU32 fill,
                 bool enabled, std::string_view tooltip) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    const bool clicked = filled_button(id, size, fill, enabled);
    ImGui::PopStyleVar();
    if (texture != nullptr) {
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        const ImVec2 centre((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
        const float half = image_side * 0.5f;
        const float alpha = enabled ? 1.0f : ImGui::GetStyle().DisabledAlpha;
        ImGui::GetWindowDrawList()->AddImage(
            texture, ImVec2(std::round(centre.x - half), std::round(centre.y - half)),
            ImVec2(std::round(centre.x - half) + image_side,
                   std::round(centre.y - half) + image_side),
            ImVec2(0, 0), ImVec2(1, 1), faded(IM_COL32(255, 255, 255, 255 * alpha)));
    }
    item_tooltip(tooltip);
    return clicked;
}

bool sized_label(const RichText& text, float width, float height) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect box(pos, ImVec2(pos.x + std::max(width, 0.0f), pos.y + std::max(height, 0.0f)));
    ImGui::ItemSize(box);
    if (!ImGui::ItemAdd(box, 0)) {
        return false;
    }
    ImFont* f = font(text.font);
    const float size = role_size(text.font);
    const float y = std::floor(pos.y + (box.GetHeight() - size) * 0.5f);
    ImGui::PushFont(f);
    ImGui::PushStyleColor(ImGuiCol_Text, text.colour);
    note_text(text.text);
    const char* begin = text.text.data();
    const char* end = begin + text.text.size();
    ImGui::RenderTextEllipsis(window->DrawList, ImVec2(pos.x, y), ImVec2(box.Max.x, y + size),
                              box.Max.x, box.Max.x, begin, end, nullptr);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    return ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
}

bool toggle_with_description(bool& value, const char* label, float width, float height,
                             std::string_view tooltip) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) {
        return false;
    }
    ImGuiContext& g = *GImGui;
    const ImGuiID id = window->GetID(label);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect box(pos, ImVec2(pos.x + width, pos.y + height));
    ImGui::ItemSize(box);
    if (!ImGui::ItemAdd(box, id, nullptr, ImGuiItemFlags_Inputable)) {
        return false;
    }
    const bool disabled = (g.CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    take_tab_focus(id, disabled);

    bool hovered = false;
    bool held = false;
    bool changed = ImGui::ButtonBehavior(box, id, &hovered, &held);
    if (changed || held) {
        window->RootWindow->StateStorage.SetInt(focus_key(), static_cast<int>(id));
    }
    const bool focused = has_keyboard_focus(id, disabled);
    const bool keyboard_nav = (g.IO.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) != 0;
    if (!changed && focused && !keyboard_nav && g.ActiveId == 0 &&
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false)) {
        changed = true;
    }
    if (!changed && enter_pressed_on(id, disabled)) {
        changed = true;
    }
    if (changed) {
        value = !value;
        ImGui::MarkItemEdited(id);
    }

    ImDrawList* draw = window->DrawList;
    const float side = 18.0f;
    const ImVec2 square(box.Min.x, std::floor(box.Min.y + (height - side) * 0.5f));
    const ImVec2 square_max(square.x + side, square.y + side);
    if (value) {
        draw->AddRectFilled(square, square_max, faded(rgb(0xdddddd)), 5.0f);
        const ImVec2 check[3] = {
            ImVec2(square.x + 4.0f, square.y + 9.0f),
            ImVec2(square.x + 8.0f, square.y + 13.0f),
            ImVec2(square.x + 14.0f, square.y + 5.0f),
        };
        draw->AddPolyline(check, 3, faded(rgb(colours::panel)), ImDrawFlags_None, 2.0f);
    } else {
        draw->AddRectFilled(square, square_max, faded(rgb(colours::card)), 5.0f);
        const ImU32 border = faded(rgb(hovered || focused ? 0x777777 : 0x686868));
        draw->AddRect(ImVec2(square.x + 1.0f, square.y + 1.0f),
                      ImVec2(square_max.x - 1.0f, square_max.y - 1.0f), border, 4.0f,
                      ImDrawFlags_None, 2.0f);
    }
    draw_focus_mark(ImRect(square, square_max), id, disabled, 5.0f);

    const std::string_view text = visible_label(label);
    const float size = role_size(FontRole::Body);
    ImGui::PushFont(font(FontRole::Body));
    const ImVec2 text_pos(box.Min.x + 24.0f, std::floor(box.Min.y + (height - size) * 0.5f));
    ImGui::RenderTextClipped(text_pos, box.Max, text.data(), text.data() + text.size(), nullptr,
                             ImVec2(0.0f, 0.0f), &box);
    ImGui::PopFont();

    // What the toolkit knows of a checkbox: its label and its state.
    IMGUI_TEST_ENGINE_ITEM_INFO(id, label,
                                g.LastItemData.StatusFlags | ImGuiItemStatusFlags_Checkable |
                                    (value ? ImGuiItemStatusFlags_Checked : 0));
    item_tooltip(tooltip);
    return changed;
}

void card_title(std::string_view title, bool compact) {
    const float width = ImGui::GetContentRegionAvail().x;
    sized_label({title, FontRole::Heading, rgb(colours::muted)}, width, compact ? 18.0f : 20.0f);
    ImGui::Dummy(ImVec2(0.0f, compact ? 3.0f : 5.0f));
}

void item_tooltip(std::string_view text) {
    if (text.empty() || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        return;
    }
    ImGuiContext& g = *GImGui;
    // The hover start lives in the root window's storage: at most one item is hovered, and
    // an item that was not hovered in the previous frame starts over.
    ImGuiStorage& storage = g.CurrentWindow->RootWindow->StateStorage;
    const ImGuiID item = g.LastItemData.ID != 0 ? g.LastItemData.ID
                                                : ImHashData(&g.LastItemData.Rect, sizeof(ImRect));
    const ImGuiID item_key = ImHashStr("orlavin-tooltip-item");
    const ImGuiID frame_key = ImHashStr("orlavin-tooltip-frame");
    const ImGuiID since_key = ImHashStr("orlavin-tooltip-since");
    const int previous_item = storage.GetInt(item_key, 0);
    const int previous_frame = storage.GetInt(frame_key, -10);
    const float now = static_cast<float>(g.Time);
    if (previous_item != static_cast<int>(item) || previous_frame < g.FrameCount - 1) {
        storage.SetInt(item_key, static_cast<int>(item));
        storage.SetFloat(since_key, now);
    }
    storage.SetInt(frame_key, g.FrameCount);
    const float waited = now - storage.GetFloat(since_key, now);
    if (waited < tooltip_delay) {
        request_redraw_in(tooltip_delay - waited);
        return;
    }
    // A tooltip window stays hidden in its first frame while it measures itself: ask for the
    // frame that shows it.
    const ImGuiID shown_key = ImHashStr("orlavin-tooltip-shown");
    if (storage.GetInt(shown_key, -10) < g.FrameCount - 1) {
        request_redraw_in(0.0f);
    }
    storage.SetInt(shown_key, g.FrameCount);
    note_text(text);
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(tooltip_width);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

Column begin_column(float width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::BeginGroup();
    Column column{std::max(width, 0.0f), window->ContentRegionRect.Max.x, window->WorkRect.Max.x};
    const float right = window->DC.CursorPos.x + std::max(width, 0.0f);
    window->ContentRegionRect.Max.x = right;
    window->WorkRect.Max.x = right;
    return column;
}

void end_column(const Column& column) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->ContentRegionRect.Max.x = column.saved_content_right;
    window->WorkRect.Max.x = column.saved_work_right;
    ImGui::Dummy(ImVec2(column.width, 0.0f)); // the column is as wide as asked, whatever it holds
    ImGui::EndGroup();
}

CardMargins card_margins(bool compact) {
    if (compact) {
        return {12.0f, 6.0f, 6.0f};
    }
    return {12.0f, 10.0f, 12.0f};
}

float card_body_width(float available) {
    return std::max(available - 26.0f, 0.0f);
}

float card_inner_min_height(float min_height, bool compact) {
    if (min_height <= 0.0f) {
        return 0.0f;
    }
    const CardMargins m = card_margins(compact);
    return std::max(min_height - m.top - m.bottom - 2.0f, 0.0f);
}

void begin_card(CardFrame& card, bool compact, float min_height) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    card.origin = window->DC.CursorPos;
    card.width = std::max(ImGui::GetContentRegionAvail().x, 26.0f);
    card.min_height = min_height;
    card.compact = compact;
    const CardMargins m = card_margins(compact);

    // The frame is drawn behind the body once the body's height is known.
    card.splitter.Split(window->DrawList, 2);
    card.splitter.SetCurrentChannel(window->DrawList, 1);

    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(card.origin.x + 1.0f + m.side, card.origin.y + 1.0f + m.top));
    ImGui::BeginGroup();
    // Narrow the window's content region so "available width" inside the body is the card's.
    const float body_right = card.origin.x + 1.0f + m.side + card_body_width(card.width);
    card.saved_content_right = window->ContentRegionRect.Max.x;
    card.saved_work_right = window->WorkRect.Max.x;
    window->ContentRegionRect.Max.x = body_right;
    window->WorkRect.Max.x = body_right;
}

void end_card(CardFrame& card) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->ContentRegionRect.Max.x = card.saved_content_right;
    window->WorkRect.Max.x = card.saved_work_right;
    const CardMargins m = card_margins(card.compact);
    const float body_top = card.origin.y + 1.0f + m.top;
    ImGui::EndGroup();
    const float body_height = std::max(ImGui::GetItemRectMax().y - body_top,
                                       card_inner_min_height(card.min_height, card.compact));
    const ImVec2 size(card.width, 1.0f + m.top + body_height + m.bottom + 1.0f);
    const ImVec2 max(card.origin.x + size.x, card.origin.y + size.y);

    card.splitter.SetCurrentChannel(window->DrawList, 0);
    // On whole pixels: the toolkit strokes an outline half a point inside the rectangle it is
    // given, which is a pixel centre only when the rectangle's edges lie on pixel edges; else
    // the anti-aliased line smears over two rows of a blend of border and fill.
    const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
    const float ppp = scale > 0.0f ? scale : 1.0f;
    const auto snap = [ppp](ImVec2 p) {
        return ImVec2(std::round(p.x * ppp) / ppp, std::round(p.y * ppp) / ppp);
    };
    const ImVec2 frame_min = snap(card.origin);
    const ImVec2 frame_max = snap(max);
    window->DrawList->AddRectFilled(frame_min, frame_max, faded(rgb(colours::card)), 12.0f);
    window->DrawList->AddRect(frame_min, frame_max, faded(rgb(colours::card_border)), 12.0f,
                              ImDrawFlags_None, 1.0f);
    card.splitter.Merge(window->DrawList);

    ImGui::SetCursorScreenPos(card.origin);
    ImGui::Dummy(size);
    ImGui::EndGroup();
}

} // namespace orlavin::ui
