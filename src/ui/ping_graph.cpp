/*
 * Draws one lane's ping times as a graph, with a slider that picks between following live values
 * and looking at an earlier stretch. The frame's entry point settles the slider position first,
 * then gathers one series per host from the live queues or the history windows, turns them into
 * dots and line runs, and writes those to the ImGui draw list. The series only point into the
 * app's own containers, so these must stay unchanged until the frame's drawing and hover test are
 * done. Drawing and hover share one scale and one sample-to-pixel mapping, which keeps the tooltip
 * matched to the visible dots.
 */
#include "ui/ping_graph.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "app/desktop_app.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace orlavin::ui {

namespace {

constexpr float dot_radius = 1.5f;
constexpr float line_width = 1.5f;
constexpr float plot_inset = 8.0f;
// Height at the top of the child window left to the slider; the plot area starts right below it.
constexpr float slider_row = 22.0f;
constexpr std::uint32_t view_fill = 0x1c1c1c;

// Appends `value` with one decimal; to_chars never looks at the locale.
void append_one_decimal(std::string& out, double value) {
    std::array<char, 64> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                            std::chars_format::fixed, 1);
    // A number too long for the 64 characters makes to_chars fail, and then nothing is appended.
    if (error == std::errc{}) {
        out.append(digits.data(), end);
    }
}

// The lane's series: live queues, or the history windows brought up to `end`.
std::vector<GraphSeries> lane_series(app::DesktopApp& app, unsigned lane,
                                     std::optional<std::uint64_t> end) {
    std::vector<GraphSeries> series;
    if (!end) {
        const auto& live = app.live_samples[lane];
        series.reserve(live.size());
        std::size_t index = 0;
        for (const auto& [host, queue] : live) {
            series.push_back(GraphSeries{host, &queue, nullptr, index++});
        }
        return series;
    }
    app::HistoryWindows& windows = app.history_windows[lane];
    app::refresh_history_windows(windows, app.sample_files[lane], *end);
    series.reserve(windows.entries.size());
    std::size_t index = 0;
    for (const app::HistoryWindows::Entry& entry : windows.entries) {
        // An entry that was not read is left out, but the index still advances below, so the hosts
        // after it keep their colours.
        if (entry.read) {
            series.push_back(GraphSeries{entry.host, nullptr, &entry.window, index});
        }
        ++index;
    }
    return series;
}

// Every dot has the same shape, so its corners and their anti-aliased fringe are worked out
// once and each dot is written straight into the draw list: a third of the time of a filled
// circle, which a graph of many hosts draws thousands of times a frame.
class DotShape {
public:
    // The fringe straddles the nominal edge: with radius 1.5 and fringe 1.0 the solid ring lies at
    // 1.0 and the transparent one at 2.0.
    DotShape(float radius, float fringe) {
        for (int i = 0; i < corners; ++i) {
            const float angle = 2.0f * IM_PI * static_cast<float>(i) / corners;
            const ImVec2 direction(std::cos(angle), std::sin(angle));
            inner_[i] = ImVec2(direction.x * (radius - fringe * 0.5f),
                               direction.y * (radius - fringe * 0.5f));
            outer_[i] = ImVec2(direction.x * (radius + fringe * 0.5f),
                               direction.y * (radius + fringe * 0.5f));
        }
    }

    void add(ImDrawList& draw, ImVec2 at, ImU32 colour) const {
        // Same colour with zero alpha, so the edge fades out without shifting in hue.
        const ImU32 clear = colour & ~IM_COL32_A_MASK;
        const ImVec2 uv = draw._Data->TexUvWhitePixel;
        // Must equal exactly what is written below: 18 indexes for the filled middle plus 48 for
        // the fringe, and 16 vertices.
        draw.PrimReserve(3 * (corners - 2) + 6 * corners, 2 * corners);
        // Read after PrimReserve, which may begin a new vertex offset and restart this counter at
        // zero.
        const auto base = static_cast<unsigned>(draw._VtxCurrentIdx);
        const auto index = [&](unsigned i) {
            draw.PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
        };
        // A triangle fan over the solid ring, whose vertices have the even numbers; the
        // transparent ring has the odd ones.
        for (unsigned i = 2; i < corners; ++i) {
            index(0);
            index(2 * (i - 1));
            index(2 * i);
        }
        // Two triangles per edge. Starting i0 at the last corner joins corner 7 to corner 0 and
        // closes the ring.
        for (unsigned i0 = corners - 1, i1 = 0; i1 < corners; i0 = i1++) {
            index(2 * i1);
            index(2 * i0);
            index(2 * i0 + 1);
            index(2 * i0 + 1);
            index(2 * i1 + 1);
            index(2 * i1);
        }
        // Solid and transparent vertices alternate because the indexes above count on 2i and 2i +
        // 1.
        for (int i = 0; i < corners; ++i) {
            draw.PrimWriteVtx(ImVec2(at.x + inner_[i].x, at.y + inner_[i].y), uv, colour);
            draw.PrimWriteVtx(ImVec2(at.x + outer_[i].x, at.y + outer_[i].y), uv, clear);
        }
    }

private:
    static constexpr int corners = 8;
    std::array<ImVec2, corners> inner_{};
    std::array<ImVec2, corners> outer_{};
};

// Vertices a draw list may hold when the renderer cannot offset them: its indexes are 16 bits.
constexpr unsigned vertex_budget = 65535 - 512;

void draw_shapes(ImDrawList& draw, const GraphShapes& shapes) {
    // Many hosts take more vertices than 16-bit indexes reach; a renderer without vertex
    // offsets would abort on that, so there the graph draws what fits rather than nothing.
    const bool offsets =
        (ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset) != 0;
    // Tested before each shape, not during it, so the 512 vertices held back have to cover the
    // shape that follows; a dot takes 16.
    const auto full = [&] {
        return !offsets && draw._VtxCurrentIdx >= vertex_budget;
    };
    // Lines go first so that dots lie on top of them; when the budget runs out, dots are the first
    // to be missing.
    for (const GraphShapes::Line& line : shapes.lines) {
        if (full()) {
            return;
        }
        draw.AddPolyline(&shapes.points[line.first], static_cast<int>(line.count), line.colour,
                         ImDrawFlags_None, line_width);
    }
    const DotShape dot_shape(dot_radius, draw._FringeScale);
    for (const GraphShapes::Dot& dot : shapes.dots) {
        if (full()) {
            return;
        }
        dot_shape.add(draw, dot.at, dot.colour);
    }
}

} // namespace

// Wraps around, so hosts beyond the palette's length share colours with earlier ones.
std::uint32_t series_colour(std::size_t index) {
    return series_colours[index % series_colours.size()];
}

// Reads the live queue if there is one, else the window, which must then be set. Missing and
// non-finite samples both come back empty: an infinite value would otherwise flatten the whole
// graph through the common scale.
std::optional<double> GraphSeries::time(std::size_t i) const {
    const app::Sample sample = live ? (*live)[i] : (*window)[i];
    if (!sample || !std::isfinite(*sample)) {
        return std::nullopt;
    }
    return sample;
}

// The longest host's sample count, never below the live limit, so the slider's upper end cannot
// fall under its lower end.
std::uint64_t history_total(const std::map<std::string, app::SampleFile>& files) {
    std::uint64_t total = app::live_sample_limit;
    for (const auto& entry : files) {
        total = std::max(total, entry.second.count);
    }
    return total;
}

double graph_scale(std::span<const GraphSeries> series) {
    double m = 1.0;
    for (const GraphSeries& s : series) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (const std::optional<double> v = s.time(i)) {
                m = std::max(m, *v);
            }
        }
    }
    return m;
}

// A hundred samples span 99 gaps, so sample 0 sits on the left edge and sample 99 on the right.
// Screen y grows downwards: 20 ms on a scale of 80 in a plot 100 high lands 25 above the bottom.
ImVec2 sample_point(const ImRect& plot, std::size_t i, double v, double m) {
    const double x = plot.Min.x + static_cast<double>(i) * plot.GetWidth() / 99.0;
    const double y = plot.Max.y - v / m * plot.GetHeight();
    return ImVec2(static_cast<float>(x), static_cast<float>(y));
}

void plot_shapes(GraphShapes& shapes, std::span<const GraphSeries> series, const ImRect& plot) {
    shapes.dots.clear();
    shapes.points.clear();
    shapes.lines.clear();
    const double m = graph_scale(series);
    for (const GraphSeries& s : series) {
        const ImU32 colour = rgb(series_colour(s.colour_index));
        std::size_t run_start = shapes.points.size();
        // Ends the current line at a gap. A lone point makes no line and is taken out again,
        // though its dot stays: samples 10, none, 12, 14 give three dots and one line of two
        // points. Lines keep offsets, not pointers, since the point list still grows.
        const auto close_run = [&] {
            const std::size_t count = shapes.points.size() - run_start;
            if (count >= 2) {
                shapes.lines.push_back({run_start, count, colour});
            } else {
                shapes.points.resize(run_start);
            }
            run_start = shapes.points.size();
        };
        for (std::size_t i = 0; i < s.size(); ++i) {
            const std::optional<double> v = s.time(i);
            if (!v) {
                close_run();
                continue;
            }
            const ImVec2 p = sample_point(plot, i, *v, m);
            shapes.dots.push_back({p, colour});
            shapes.points.push_back(p);
        }
        // The last run has no gap after it to end it.
        close_run();
    }
}

// Adds a line for every sample within the hover radius, so overlapping hosts are all listed; empty
// when none is near.
std::string hover_text(std::span<const GraphSeries> series, const ImRect& plot, ImVec2 pointer) {
    const double m = graph_scale(series);
    std::string text;
    for (const GraphSeries& s : series) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            const std::optional<double> v = s.time(i);
            if (!v) {
                continue;
            }
            const ImVec2 p = sample_point(plot, i, *v, m);
            const float dx = p.x - pointer.x;
            const float dy = p.y - pointer.y;
            if (dx * dx + dy * dy <= hover_radius * hover_radius) {
                text.append(s.host);
                text += ' ';
                append_one_decimal(text, *v);
                text += " ms\n";
            }
        }
    }
    return text;
}

std::uint64_t history_slider(const char* id, std::uint64_t position, std::uint64_t total) {
    const std::uint64_t low = app::live_sample_limit;
    // The stored position may lie outside the current range; taking the larger upper bound keeps
    // std::clamp's limits in order.
    position = std::clamp(position, low, std::max(total, low));
    const char* live = "Live";
    const char* history = "History";
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float word = ImGui::CalcTextSize(history).x;
    // Reserves room for "History" even while "Live" is shown, so the slider keeps its width when
    // the word changes.
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - word - spacing, 16.0f));
    ImGui::SliderScalar(id, ImGuiDataType_U64, &position, &low, &total, "%llu",
                        ImGuiSliderFlags_AlwaysClamp);
    item_tooltip("Scroll back through ping history. The right edge follows live values.");
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(position == total ? live : history);
    return std::clamp(position, low, std::max(total, low));
}

// `lane` must be 0 to 2, as it indexes the child ids.
void ping_graph(app::DesktopApp& app, unsigned lane, float height) {
    height = std::max(height, 32.0f);
    const float width = ImGui::GetContentRegionAvail().x;
    const std::array<const char*, 3> ids{"graph-0", "graph-1", "graph-2"};
    ImGui::PushStyleColor(ImGuiCol_ChildBg, rgb_f(view_fill));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 2.0f));
    const bool open =
        ImGui::BeginChild(ids[lane], ImVec2(width, height), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                              ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleVar(3);
    if (open) {
        const std::uint64_t total = history_total(app.sample_files[lane]);
        // No stored position means live, which puts the slider at the right edge.
        const std::uint64_t stored = app.graph_history_position[lane].value_or(total);
        const std::uint64_t position = history_slider("##history", stored, total);
        // The right edge is stored as empty, not as a number: a stored 500 would turn into history
        // as soon as the total reached 501.
        app.graph_history_position[lane] =
            position == total ? std::nullopt : std::optional<std::uint64_t>(position);

        // Comes after the slider so that a drag shows in the same frame.
        const std::vector<GraphSeries> series =
            lane_series(app, lane, app.graph_history_position[lane]);

        ImGuiWindow* window = ImGui::GetCurrentWindow();
        const ImVec2 origin(window->DC.CursorPos.x, window->Pos.y + slider_row);
        // The minimum of 16 equals the two insets of 8, so the plot's height never goes negative.
        const ImVec2 area(ImGui::GetContentRegionAvail().x, std::max(height - slider_row, 16.0f));
        ImGui::SetCursorScreenPos(origin);
        // Draws nothing; it claims the area and makes it answer the hover test.
        ImGui::InvisibleButton("##plot", area);
        const bool hovered = ImGui::IsItemHovered();
        const ImRect plot(origin.x + plot_inset, origin.y + plot_inset,
                          origin.x + area.x - plot_inset, origin.y + area.y - plot_inset);

        GraphShapes shapes;
        plot_shapes(shapes, series, plot);
        draw_shapes(*ImGui::GetWindowDrawList(), shapes);
        if (hovered) {
            const std::string text = hover_text(series, plot, ImGui::GetIO().MousePos);
            if (!text.empty()) {
                note_text(text);
                ImGui::BeginTooltip();
                ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
                ImGui::EndTooltip();
            }
        }
    }
    // ImGui requires EndChild even when BeginChild returned false.
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

void destination_chips(const std::map<std::string, std::string>& ping_logs,
                       std::optional<std::string>& selected) {
    for (const auto& [host, log] : ping_logs) {
        // Kept in a variable because a click changes `selected` between the push and the pop,
        // which must stay paired.
        const bool chosen = selected && *selected == host;
        ImGui::PushID(host.c_str(), host.c_str() + host.size());
        if (chosen) {
            ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_Header));
        }
        if (ImGui::Button(host.c_str())) {
            selected = host;
        }
        if (chosen) {
            ImGui::PopStyleColor();
        }
        ImGui::PopID();
        ImGui::SameLine();
    }
    // Ends the row that the last SameLine left open.
    ImGui::NewLine();
}

} // namespace orlavin::ui
