#pragma once
// The ping graphs of the two output panes: round-trip times per host, live or from a window of
// the run's sample history chosen with a slider, and the host chips of the left pane's header.
// GUI thread only, inside an ImGui frame.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/sample_history.hpp"

namespace orlavin::app {
struct DesktopApp;
}

namespace orlavin::ui {

// The series colours by the host's place in the lane's host order, cycling.
inline constexpr std::array<std::uint32_t, 4> series_colours{0xadd8e6, 0x90ee90, 0xff8080,
                                                             0xffff00};
std::uint32_t series_colour(std::size_t index);

// One host's samples as the graph draws them: its live queue or a window read from its file.
struct GraphSeries {
    std::string_view host;
    const std::deque<app::Sample>* live = nullptr;
    const app::SampleWindow* window = nullptr;
    std::size_t colour_index = 0;

    std::size_t size() const { return live ? live->size() : window ? window->size() : 0; }
    // The time of sample i, or none when it was lost or is not a finite number.
    std::optional<double> time(std::size_t i) const;
};

// The total T of a lane's history: its largest sample count, at least 100.
std::uint64_t history_total(const std::map<std::string, app::SampleFile>& files);

// The largest received time over every shown sample, at least 1.
double graph_scale(std::span<const GraphSeries> series);

// Where sample i of time v sits in the plot rectangle with the scale m.
ImVec2 sample_point(const ImRect& plot, std::size_t i, double v, double m);

// What the plot draws: a dot per received sample and a line through each run of received
// samples that follow one another, in host order and series colour.
struct GraphShapes {
    struct Dot {
        ImVec2 at;
        ImU32 colour = 0;
    };
    struct Line {
        std::size_t first = 0; // into points
        std::size_t count = 0; // at least 2
        ImU32 colour = 0;
    };
    std::vector<Dot> dots;
    std::vector<ImVec2> points;
    std::vector<Line> lines;
};
void plot_shapes(GraphShapes& shapes, std::span<const GraphSeries> series, const ImRect& plot);

// The tooltip over the plot: one "host 12.3 ms" line (ending with a newline) for every point
// within 8 points of `pointer`, in host order; the decimal point whatever the locale.
std::string hover_text(std::span<const GraphSeries> series, const ImRect& plot, ImVec2 pointer);

// The slider row over 100..total holding `position`, then "Live" or "History". Gives the
// position the user left it at.
std::uint64_t history_slider(const char* id, std::uint64_t position, std::uint64_t total);

// The graph side of a lane's output view (lanes 1 and 2 of a ping run) at the available width
// and `height`.
void ping_graph(app::DesktopApp& app, unsigned lane, float height);

// One chip per host of the ping logs in key order, the selected one shown selected; a click
// selects that host.
void destination_chips(const std::map<std::string, std::string>& ping_logs,
                       std::optional<std::string>& selected);

// Points around a sample within which hovering names it.
inline constexpr float hover_radius = 8.0f;

} // namespace orlavin::ui
