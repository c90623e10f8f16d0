#include "shell/draw_record.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include <imgui.h>

namespace orlavin::shell {

namespace {

// One triangle as the renderer sees it: clip rectangle, texture and its three vertices, in
// bytes without padding, so that equal bytes mean an equal triangle.
constexpr std::size_t clip_at = 0;
constexpr std::size_t texture_at = clip_at + sizeof(ImVec4);
constexpr std::size_t vertices_at = texture_at + sizeof(ImTextureID);
constexpr std::size_t triangle_size = vertices_at + 3 * sizeof(ImDrawVert);

template <typename T>
void append(std::vector<unsigned char>& out, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const std::size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

template <typename List>
void flatten(const ImDrawData& data, std::uint64_t textures, std::vector<unsigned char>& header,
             std::vector<unsigned char>& triangles, std::vector<List>& lists) {
    header.clear();
    triangles.clear();
    lists.clear();
    append(header, textures);
    append(header, data.DisplayPos);
    append(header, data.DisplaySize);
    append(header, data.FramebufferScale);
    bool callback = false;
    std::size_t count = 0;
    for (int i = 0; i < data.CmdListsCount; ++i) {
        for (const ImDrawCmd& cmd : data.CmdLists[i]->CmdBuffer) {
            count += cmd.ElemCount / 3;
        }
    }
    triangles.resize(count * triangle_size);
    unsigned char* out = triangles.data();
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& list = *data.CmdLists[i];
        const unsigned char* list_start = out;
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            callback = callback || cmd.UserCallback != nullptr;
            for (unsigned e = 0; e + 2 < cmd.ElemCount; e += 3) {
                std::memcpy(out + clip_at, &cmd.ClipRect, sizeof(ImVec4));
                std::memcpy(out + texture_at, &cmd.TextureId, sizeof(ImTextureID));
                for (unsigned k = 0; k < 3; ++k) {
                    const ImDrawVert& vertex =
                        list.VtxBuffer[static_cast<int>(cmd.VtxOffset) +
                                       list.IdxBuffer[static_cast<int>(cmd.IdxOffset + e + k)]];
                    std::memcpy(out + vertices_at + k * sizeof(ImDrawVert), &vertex,
                                sizeof(ImDrawVert));
                }
                out += triangle_size;
            }
        }
        lists.push_back({&list, static_cast<std::size_t>(out - list_start) / triangle_size});
    }
    append(header, callback);
}

const unsigned char* triangle(const unsigned char* triangles, std::size_t i) {
    return triangles + i * triangle_size;
}

bool same_triangle(const unsigned char* a, std::size_t i, const unsigned char* b, std::size_t j) {
    return std::memcmp(triangle(a, i), triangle(b, j), triangle_size) == 0;
}

// Grows `rect` by the pixels triangles [from, to) can touch: their bounds within their clips.
void add_bounds(DrawRect& rect, bool& any, const unsigned char* triangles, std::size_t from,
                std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        const unsigned char* t = triangle(triangles, i);
        ImVec4 clip;
        std::memcpy(&clip, t + clip_at, sizeof clip);
        ImDrawVert v[3];
        std::memcpy(v, t + vertices_at, sizeof v);
        const float x0 = std::max(std::min({v[0].pos.x, v[1].pos.x, v[2].pos.x}), clip.x);
        const float y0 = std::max(std::min({v[0].pos.y, v[1].pos.y, v[2].pos.y}), clip.y);
        const float x1 = std::min(std::max({v[0].pos.x, v[1].pos.x, v[2].pos.x}), clip.z);
        const float y1 = std::min(std::max({v[0].pos.y, v[1].pos.y, v[2].pos.y}), clip.w);
        if (!(x0 < x1 && y0 < y1)) {
            continue; // clipped away, or no area
        }
        if (!any) {
            rect = {x0, y0, x1, y1};
            any = true;
        } else {
            rect = {std::min(rect.x0, x0), std::min(rect.y0, y0), std::max(rect.x1, x1),
                    std::max(rect.y1, y1)};
        }
    }
}

// The part of one draw list's picture that changed, if any: `now` and `before` are its
// triangles in the new and the recorded frame.
void list_change(const unsigned char* now, std::size_t n_now, const unsigned char* before,
                 std::size_t n_before, std::vector<DrawRect>& parts) {
    const std::size_t shorter = std::min(n_now, n_before);
    std::size_t start = 0;
    while (start < shorter && same_triangle(now, start, before, start)) {
        ++start;
    }
    if (start == n_now && n_now == n_before) {
        return;
    }
    std::size_t end = 0;
    while (end < shorter - start &&
           same_triangle(now, n_now - 1 - end, before, n_before - 1 - end)) {
        ++end;
    }
    DrawRect rect;
    bool any = false;
    add_bounds(rect, any, now, start, n_now - end);
    add_bounds(rect, any, before, start, n_before - end);
    if (any) {
        parts.push_back(rect);
    }
}

} // namespace

DrawChange DrawRecord::change_from_last(const ImDrawData& data, std::uint64_t textures) {
    flatten(data, textures, next_header_, next_, next_lists_);
    const bool comparable =
        valid_ && next_header_ == last_header_ && next_header_.back() == 0; // no draw callback
    last_header_.swap(next_header_);
    last_.swap(next_);
    last_lists_.swap(next_lists_);
    valid_ = true;
    DrawChange change;
    if (!comparable) {
        return change; // whole
    }
    // `last_` is the new frame now, `next_` the recorded one. Their lists are matched in
    // order; a recorded list not in the new frame went, a new one not recorded came.
    const std::vector<List>& lists_now = last_lists_;
    const std::vector<List>& lists_before = next_lists_;
    std::vector<std::size_t> starts_before(lists_before.size() + 1, 0);
    for (std::size_t j = 0; j < lists_before.size(); ++j) {
        starts_before[j + 1] = starts_before[j] + lists_before[j].triangles;
    }
    const auto whole_list = [&](const unsigned char* triangles, std::size_t from,
                                std::size_t count) {
        DrawRect rect;
        bool any = false;
        add_bounds(rect, any, triangles, from, from + count);
        if (any) {
            change.parts.push_back(rect);
        }
    };
    std::size_t at_now = 0;
    std::size_t next_before = 0; // the first recorded list not matched or passed yet
    for (const List& list : lists_now) {
        std::size_t match = next_before;
        while (match < lists_before.size() && lists_before[match].id != list.id) {
            ++match;
        }
        const bool recorded = match < lists_before.size();
        if (!recorded) {
            // A list that came, or one recorded earlier in the order: the order changed.
            for (std::size_t j = 0; j < next_before; ++j) {
                if (lists_before[j].id == list.id) {
                    change.parts.clear();
                    change.kind = DrawChange::Kind::Whole;
                    return change;
                }
            }
            whole_list(last_.data(), at_now, list.triangles);
        } else {
            for (std::size_t j = next_before; j < match; ++j) {
                whole_list(next_.data(), starts_before[j], lists_before[j].triangles);
            }
            list_change(last_.data() + at_now * triangle_size, list.triangles,
                        next_.data() + starts_before[match] * triangle_size,
                        lists_before[match].triangles, change.parts);
            next_before = match + 1;
        }
        at_now += list.triangles;
    }
    for (std::size_t j = next_before; j < lists_before.size(); ++j) {
        whole_list(next_.data(), starts_before[j], lists_before[j].triangles);
    }
    change.kind = change.parts.empty() ? DrawChange::Kind::None : DrawChange::Kind::Part;
    return change;
}

} // namespace orlavin::shell
