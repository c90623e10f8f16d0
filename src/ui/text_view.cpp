#include "ui/text_view.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "ui/theme.hpp"

namespace orlavin::ui {

namespace {

// One decoded character: its code point (what the font can draw) and its byte length.
struct Char {
    ImWchar code;
    unsigned length;
};

Char decode(const char* s, const char* end) {
    const auto byte = static_cast<unsigned char>(*s);
    if (byte < 0x80) {
        return {static_cast<ImWchar>(byte), 1};
    }
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, s, end);
    if (c > 0xffff) {
        c = IM_UNICODE_CODEPOINT_INVALID;
    }
    return {static_cast<ImWchar>(c), static_cast<unsigned>(std::max(n, 1))};
}

float advance(const ImFont& font, ImWchar c, float scale) {
    if (c == '\r') {
        return 0.0f;
    }
    return font.GetCharAdvance(c) * scale;
}

float measure(const ImFont& font, float scale, const char* begin, const char* end) {
    float width = 0.0f;
    for (const char* p = begin; p < end;) {
        const Char c = decode(p, end);
        width += advance(font, c.code, scale);
        p += c.length;
    }
    return width;
}

bool is_word_break(unsigned char c) {
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\v':
    case '\f':
    case '"':
    case '\'':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '<':
    case '>':
    case ',':
    case ';':
        return true;
    default:
        return false;
    }
}

// Moves `offset` back to the start of the character it falls in.
std::size_t char_boundary(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    while (offset > 0 && offset < text.size() &&
           (static_cast<unsigned char>(text[offset]) & 0xc0) == 0x80) {
        --offset;
    }
    return offset;
}

// The x position, from the row's left edge, of byte `offset` inside `row`.
float x_of(const ImFont& font, float scale, std::string_view text, const TextLayout::Row& row,
           std::size_t offset) {
    const std::size_t end = std::clamp<std::size_t>(offset, row.begin, row.end);
    return measure(font, scale, text.data() + row.begin, text.data() + end);
}

// The byte offset nearest to `point` (relative to the text's top-left corner).
std::size_t hit(const ImFont& font, float scale, std::string_view text, const TextLayout& layout,
                ImVec2 point) {
    if (layout.rows.empty()) {
        return 0;
    }
    const auto last = static_cast<long>(layout.rows.size()) - 1;
    const long index =
        std::clamp(static_cast<long>(std::floor(point.y / layout.line_height)), 0L, last);
    const TextLayout::Row& row = layout.rows[static_cast<std::size_t>(index)];
    if (point.y < 0.0f) {
        return row.begin;
    }
    float x = 0.0f;
    const char* end = text.data() + row.end;
    for (const char* p = text.data() + row.begin; p < end;) {
        const Char c = decode(p, end);
        const float w = advance(font, c.code, scale);
        if (point.x < x + w * 0.5f) {
            return static_cast<std::size_t>(p - text.data());
        }
        x += w;
        p += c.length;
    }
    return row.end;
}

ImU32 with_alpha(output_style::Colour colour, float alpha) {
    return IM_COL32(colour.r, colour.g, colour.b, static_cast<int>(colour.a * alpha));
}

struct SelectionKeys {
    ImGuiID anchor;
    ImGuiID cursor;
    ImGuiID words; // a double-click selected a word; dragging extends by words
    ImGuiID word_begin;
    ImGuiID word_end;
};

SelectionKeys keys_for(ImGuiID id) {
    return {ImHashStr("anchor", 0, id), ImHashStr("cursor", 0, id), ImHashStr("words", 0, id),
            ImHashStr("word-begin", 0, id), ImHashStr("word-end", 0, id)};
}

void copy_text(std::string_view text) {
    const std::string copy(text);
    ImGui::SetClipboardText(copy.c_str());
}

std::function<void(const std::string&)>& primary_selection_hook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

void offer_primary(std::string_view text) {
    if (primary_selection_hook()) {
        primary_selection_hook()(std::string(text));
    }
}

} // namespace

void set_primary_selection_hook(std::function<void(const std::string&)> hook) {
    primary_selection_hook() = std::move(hook);
}

void layout_text(TextLayout& layout, std::string_view text, const ImFont& font, float size,
                 std::optional<float> wrap_width) {
    note_text(text);
    layout.rows.clear();
    layout.width = 0.0f;
    layout.line_height = size;
    const float scale = font.FontSize > 0.0f ? size / font.FontSize : 1.0f;
    const char* base = text.data();
    const auto offset = [&](const char* p) {
        return static_cast<std::uint32_t>(p - base);
    };
    const auto push = [&](const char* begin, const char* end, const char* next) {
        const char* shown = end;
        if (shown > begin && shown[-1] == '\r') {
            --shown;
        }
        const float width = measure(font, scale, begin, shown);
        layout.rows.push_back({offset(begin), offset(shown), offset(next), width});
        layout.width = std::max(layout.width, width);
    };

    std::size_t pos = 0;
    while (true) {
        const std::size_t newline = text.find('\n', pos);
        const std::size_t line_end = newline == std::string_view::npos ? text.size() : newline;
        const std::size_t next_line = newline == std::string_view::npos ? text.size() : newline + 1;
        const char* begin = base + pos;
        const char* end = base + line_end;
        if (!wrap_width || begin == end) {
            push(begin, end, base + next_line);
        } else {
            const float wrap = std::max(*wrap_width, 1.0f);
            while (begin < end) {
                const char* cut = font.CalcWordWrapPositionA(scale, begin, end, wrap);
                if (cut <= begin) {
                    cut = begin + decode(begin, end).length;
                }
                const char* next = cut;
                while (next < end && (*next == ' ' || *next == '\t')) {
                    ++next;
                }
                push(begin, cut, next < end ? next : base + next_line);
                begin = next;
            }
        }
        if (newline == std::string_view::npos) {
            break;
        }
        pos = next_line;
    }
}

std::pair<std::size_t, std::size_t> word_at(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t begin = offset;
    while (begin > 0 && !is_word_break(static_cast<unsigned char>(text[begin - 1]))) {
        --begin;
    }
    std::size_t end = offset;
    while (end < text.size() && !is_word_break(static_cast<unsigned char>(text[end]))) {
        ++end;
    }
    return {begin, end};
}

float view_wrap_width(float view_width) {
    // 4 points between the text and the visible handle, which sits scrollbar_inset inside the
    // bar's area.
    const ImGuiStyle& style = ImGui::GetStyle();
    return std::max(
        view_width - 2.0f * view_padding_x - (style.ScrollbarSize - scrollbar_inset) - 4.0f, 1.0f);
}

void output_text_edit(ImGuiID id, std::string_view text,
                      std::span<const output_style::Section> sections, const TextLayout& layout,
                      ImFont* font, float size) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems || font == nullptr) {
        return;
    }
    ImGuiContext& g = *GImGui;
    const float scale = font->FontSize > 0.0f ? size / font->FontSize : 1.0f;
    const ImVec2 origin = window->DC.CursorPos;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 extent(std::max(layout.width, avail.x),
                        std::max(layout.height(), layout.line_height));
    const ImRect box(origin, ImVec2(origin.x + extent.x, origin.y + extent.y));
    ImGui::ItemSize(box);
    ImGui::PushItemFlag(ImGuiItemFlags_NoNavDefaultFocus, true);
    const bool shown = ImGui::ItemAdd(box, id);
    ImGui::PopItemFlag();
    if (!shown) {
        return;
    }

    // Selection, in bytes of `text`, kept from frame to frame in the window's storage.
    ImGuiStorage& storage = window->StateStorage;
    const SelectionKeys keys = keys_for(id);
    std::size_t anchor = char_boundary(text, static_cast<std::size_t>(storage.GetInt(keys.anchor)));
    std::size_t cursor = char_boundary(text, static_cast<std::size_t>(storage.GetInt(keys.cursor)));

    bool selection_made = false; // by the mouse button's release or by Ctrl+A
    const bool hovered = ImGui::ItemHoverable(box, id);
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    }
    const ImVec2 mouse(g.IO.MousePos.x - origin.x, g.IO.MousePos.y - origin.y);
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        ImGui::SetActiveID(id, window);
        ImGui::SetFocusID(id, window);
        ImGui::FocusWindow(window);
        const std::size_t at = hit(*font, scale, text, layout, mouse);
        if (g.IO.MouseDoubleClicked[ImGuiMouseButton_Left]) {
            const auto [begin, end] = word_at(text, at);
            anchor = begin;
            cursor = end;
            storage.SetBool(keys.words, true);
            storage.SetInt(keys.word_begin, static_cast<int>(begin));
            storage.SetInt(keys.word_end, static_cast<int>(end));
        } else {
            if (!g.IO.KeyShift) {
                anchor = at;
            }
            cursor = at;
            storage.SetBool(keys.words, false);
        }
    } else if (g.ActiveId == id) {
        if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            const std::size_t at = hit(*font, scale, text, layout, mouse);
            if (storage.GetBool(keys.words)) {
                const auto first = static_cast<std::size_t>(storage.GetInt(keys.word_begin));
                const auto last = static_cast<std::size_t>(storage.GetInt(keys.word_end));
                const auto [begin, end] = word_at(text, at);
                anchor = at < first ? last : first;
                cursor = at < first ? begin : std::max(end, last);
            } else {
                cursor = at;
            }
            // Dragging past an edge scrolls that way.
            const ImRect& clip = window->InnerClipRect;
            const ImVec2 p = g.IO.MousePos;
            if (p.y < clip.Min.y || p.y > clip.Max.y) {
                const float over = p.y < clip.Min.y ? p.y - clip.Min.y : p.y - clip.Max.y;
                ImGui::SetScrollY(window, window->Scroll.y + over * 0.5f);
            }
            if (p.x < clip.Min.x || p.x > clip.Max.x) {
                const float over = p.x < clip.Min.x ? p.x - clip.Min.x : p.x - clip.Max.x;
                ImGui::SetScrollX(window, window->Scroll.x + over * 0.5f);
            }
        } else {
            ImGui::ClearActiveID();
            selection_made = true;
        }
    }

    const bool focused = g.NavId == id || g.ActiveId == id;
    if (focused && g.IO.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_A), false)) {
        anchor = 0;
        cursor = text.size();
        selection_made = true;
    }
    const std::size_t sel_begin = std::min(anchor, cursor);
    const std::size_t sel_end = std::max(anchor, cursor);
    const std::string_view selected = text.substr(sel_begin, sel_end - sel_begin);
    if (focused && g.IO.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_C), false) &&
        !selected.empty()) {
        copy_text(selected);
    }
    if (selection_made && !selected.empty()) {
        offer_primary(selected);
    }
    storage.SetInt(keys.anchor, static_cast<int>(anchor));
    storage.SetInt(keys.cursor, static_cast<int>(cursor));

    ImGui::PushOverrideID(id);
    if (hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
        ImGui::OpenPopup("context");
    }
    if (ImGui::BeginPopup("context")) {
        if (ImGui::MenuItem("Copy", "Ctrl+C", false, !selected.empty())) {
            copy_text(selected);
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();

    // Only the rows inside the clip rectangle are drawn.
    if (layout.rows.empty() || layout.line_height <= 0.0f) {
        return;
    }
    const ImRect clip = window->ClipRect;
    const auto row_count = static_cast<long>(layout.rows.size());
    const long first = std::clamp(
        static_cast<long>(std::floor((clip.Min.y - origin.y) / layout.line_height)), 0L, row_count);
    const long last = std::clamp(
        static_cast<long>(std::ceil((clip.Max.y - origin.y) / layout.line_height)), 0L, row_count);
    ImDrawList* draw = window->DrawList;
    const float alpha = g.Style.Alpha;
    const ImU32 selection_colour = ImGui::GetColorU32(ImGuiCol_TextSelectedBg);
    const float space = font->GetCharAdvance(' ') * scale;
    const output_style::Colour plain = output_style::palette::text;

    auto section = std::lower_bound(
        sections.begin(), sections.end(), layout.rows[static_cast<std::size_t>(first)].begin,
        [](const output_style::Section& s, std::size_t offset) { return s.end <= offset; });
    for (long r = first; r < last; ++r) {
        const TextLayout::Row& row = layout.rows[static_cast<std::size_t>(r)];
        const float y = origin.y + static_cast<float>(r) * layout.line_height;
        if (sel_end > row.begin && sel_begin < row.next) {
            const float x0 = x_of(*font, scale, text, row, sel_begin);
            float x1 = x_of(*font, scale, text, row, sel_end);
            if (sel_end > row.end && row.next > row.end) {
                x1 += space; // the selected line break
            }
            draw->AddRectFilled(ImVec2(origin.x + x0, y),
                                ImVec2(origin.x + x1, y + layout.line_height), selection_colour);
        }
        float x = origin.x;
        const char* end = text.data() + row.end;
        for (const char* p = text.data() + row.begin; p < end;) {
            const Char c = decode(p, end);
            const float w = advance(*font, c.code, scale);
            if (x > clip.Max.x) {
                break;
            }
            if (x + w >= clip.Min.x && c.code != ' ' && c.code != '\t' && c.code != '\r') {
                const auto at = static_cast<std::size_t>(p - text.data());
                while (section != sections.end() && section->end <= at) {
                    ++section;
                }
                const output_style::Colour colour =
                    section != sections.end() && section->begin <= at ? section->colour : plain;
                font->RenderChar(draw, size, ImVec2(x, y), with_alpha(colour, alpha), c.code);
            }
            x += w;
            p += c.length;
        }
    }
}

void scrolling_text_view(const char* str_id, ImVec2 size, std::string_view text,
                         std::span<const output_style::Section> sections, const TextLayout& layout,
                         ImFont* font, float font_size, bool wrapped) {
    ImGuiWindow* parent = ImGui::GetCurrentWindow();
    const ImGuiID child_id = parent->GetID(str_id);

    // Stick to the end: a view that was scrolled to its end last frame (and is not being
    // scrolled by the user now) is moved to the new end before it is laid out.
    char name[256];
    ImFormatString(name, sizeof(name), "%s/%s_%08X", parent->Name, str_id, child_id);
    ImGuiWindow* view = ImGui::FindWindowByName(name);
    if (view != nullptr) {
        if (view->ScrollTarget.y == FLT_MAX && view->Scroll.y >= view->ScrollMax.y - 0.5f) {
            view->ScrollTarget.y = 1.0e7f;
            view->ScrollTargetCenterRatio.y = 0.0f;
            view->ScrollTargetEdgeSnapDist.y = 0.0f;
        }
        if (!wrapped && view->ScrollTarget.x == FLT_MAX &&
            view->Scroll.x >= view->ScrollMax.x - 0.5f) {
            view->ScrollTarget.x = 1.0e7f;
            view->ScrollTargetCenterRatio.x = 0.0f;
            view->ScrollTargetEdgeSnapDist.x = 0.0f;
        }
    }

    ImGui::PushStyleColor(ImGuiCol_ChildBg, rgb_f(0x1c1c1c));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, rgb_f(0xb0b0b0));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, rgb_f(0xcacaca));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, rgb_f(0xdddddd));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(view_padding_x, view_padding_y));
    ImGui::SetNextWindowContentSize(
        ImVec2(wrapped ? std::min(layout.width, view_wrap_width(size.x)) : layout.width,
               std::max(layout.height(), layout.line_height)));
    const bool open = ImGui::BeginChild(str_id, size, false,
                                        ImGuiWindowFlags_HorizontalScrollbar |
                                            ImGuiWindowFlags_AlwaysUseWindowPadding |
                                            ImGuiWindowFlags_NoNavInputs);
    ImGui::PopStyleVar(3);
    if (view == nullptr) {
        // A new view starts at its end (from the next frame on, once its size is known).
        ImGuiWindow* created = ImGui::GetCurrentWindow();
        ImGui::SetScrollY(created, 1.0e7f);
        if (!wrapped) {
            ImGui::SetScrollX(created, 1.0e7f);
        }
    }
    if (open) {
        output_text_edit(ImGui::GetID("text"), text, sections, layout, font, font_size);
    }
    ImGui::EndChild();
    ImGui::PopStyleColor(5);
}

} // namespace orlavin::ui
