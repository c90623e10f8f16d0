/*
 * Checks the ping graph from two sides: whole ImGui frames of output_view and pane_card_ui drawn
 * by ImGuiHarness, and direct calls of the functions that compute scale, points, colours and hover
 * text. The frame tests put samples into a DesktopApp, draw, and then find the graph's child
 * window, from which the helpers derive the plot and slider positions to point or click at. A
 * frame therefore has to be drawn before graph_view, plot_of or press_slider can be used. The
 * direct tests use plots whose size makes the expected coordinates easy to work out by hand.
 */
#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/desktop_app.hpp"
#include "app/sample_history.hpp"
#include "imgui_harness.hpp"
#include "support/test_support.hpp"
#include "ui/main_window.hpp"
#include "ui/ping_graph.hpp"
#include "ui/theme.hpp"

namespace {

using namespace orlavin::ui;
using orlavin::app::DesktopApp;
using orlavin::app::Sample;
using orlavin::app::SampleWindow;
using orlavin::run::Operation;
using orlavin::test::ImGuiHarness;

constexpr float view_height = 300.0f;

// One ping sample as the run-event handling records it.
void record(DesktopApp& app, unsigned lane, const std::string& host, Sample sample) {
    // Both stores are needed: history_total and the history window work from sample_files, the
    // live graph from live_samples. A failed assertion here leaves only this helper, so the test
    // goes on without the live sample.
    ASSERT_TRUE(orlavin::app::store_sample(app.sample_files, lane, host, sample).ok());
    orlavin::app::keep_live_sample(app.live_samples, lane, host, sample);
}

void record_many(DesktopApp& app, unsigned lane, const std::string& host, int count,
                 double base = 10.0) {
    for (int i = 0; i < count; ++i) {
        // The times repeat every seven samples, so a value tells where a window starts: with base
        // 10, sample 0 is 10.0 and sample 200 is 14.0 (200 % 7 = 4). The count starts again at 0
        // on each call.
        record(app, lane, host, base + i % 7);
    }
}

// A ping run's app with the left pane's graph on.
DesktopApp graph_app() {
    DesktopApp app;
    app.last_operation = Operation::Ping;
    // Index 1 is the lane the frame tests draw. The toggle has no effect unless the last operation
    // is a ping.
    app.graph_toggles[1] = true;
    return app;
}

ImGuiWindow* graph_view(unsigned lane) {
    const std::string part = "graph-" + std::to_string(lane);
    for (ImGuiWindow* window : GImGui->Windows) {
        // ImGui keeps windows in its list after they stop being drawn, so Active tells this
        // frame's graph from an old one. A child's full name also holds its parent's name and an
        // id, hence the search for a part of it. ImGui owns the returned window.
        if ((window->Flags & ImGuiWindowFlags_ChildWindow) && window->Active &&
            std::string_view(window->Name).find(part) != std::string_view::npos) {
            return window;
        }
    }
    return nullptr;
}

// The plot rectangle of a lane's graph drawn last frame: below the 22-point slider row, 8 in
// from every side of the plot area.
ImRect plot_of(const ImGuiWindow& view) {
    // Horizontally two insets of 8 add up: a view at x 0 that is 400 wide has its plot from 16 to
    // 384.
    const float left = view.Pos.x + 8.0f;
    const float right = view.Pos.x + view.Size.x - 8.0f;
    return ImRect(left + 8.0f, view.Pos.y + 22.0f + 8.0f, right - 8.0f,
                  view.Pos.y + view.Size.y - 8.0f);
}

// A press on the slider at `fraction` of its width (0 = left end), released a frame later.
void press_slider(ImGuiHarness& ui, const ImGuiWindow& view, float fraction,
                  const std::function<void()>& draw) {
    const float history_word = ImGui::CalcTextSize("History").x;
    const float left = view.Pos.x + 8.0f;
    // The slider gets what the word after it leaves over. The width of "History" is taken in the
    // live state too, so a fraction means the same place in both states.
    const float width = view.Size.x - 16.0f - history_word - ImGui::GetStyle().ItemSpacing.x;
    // The 2-point inset keeps both ends on the slider: fraction 0 presses at left + 2, fraction 1
    // at left + width - 2.
    ui.click(ImVec2(left + 2.0f + fraction * (width - 4.0f), view.Pos.y + 2.0f + 9.0f), draw);
}

bool tooltip_open() {
    // ImGui gives its first tooltip window this name and keeps the window once it exists, so
    // finding it is not enough: Active says whether it is shown now.
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    return tip != nullptr && tip->Active;
}

// The series keeps the address of `window`, so the caller's window must outlive it; a temporary
// would leave a dangling pointer. The null member is the live queue, which the live test fills
// instead.
GraphSeries window_series(std::string_view host, const SampleWindow& window, std::size_t colour) {
    return GraphSeries{host, nullptr, &window, colour};
}

TEST(PingGraph, FortySamplesAreLiveAndFillTheLeftFortyPercent) {
    ImGuiHarness ui;
    DesktopApp app = graph_app();
    record_many(app, 1, "127.0.0.1", 40);
    record_many(app, 1, "127.0.0.2", 40, 20.0);
    // The app is captured by reference, so each frame shows the samples and slider position as
    // they are at that moment.
    const auto draw = [&] {
        output_view(app, 1, view_height);
    };
    ui.frame(draw);
    ui.frame(draw);
    // Only 40 samples are stored, yet the total is 100: it does not drop below the width of one
    // window, which leaves the slider a single position.
    EXPECT_EQ(history_total(app.sample_files[1]), 100u) << "the slider runs from 100 to 100";
    EXPECT_FALSE(app.graph_history_position[1].has_value()) << "live";
    ASSERT_NE(graph_view(1), nullptr);

    // Pressing the slider anywhere keeps it at 100, which is live.
    press_slider(ui, *graph_view(1), 0.0f, draw);
    EXPECT_FALSE(app.graph_history_position[1].has_value());

    const ImRect plot = plot_of(*graph_view(1));
    std::vector<GraphSeries> series;
    for (const auto& [host, queue] : app.live_samples[1]) {
        // The size is read before the push, so the hosts get colour indexes 0 and 1 in the order
        // of the live samples.
        series.push_back(GraphSeries{host, &queue, nullptr, series.size()});
    }
    GraphShapes shapes;
    plot_shapes(shapes, series, plot);
    ASSERT_EQ(shapes.dots.size(), 80u);
    float right = plot.Min.x;
    for (const auto& dot : shapes.dots) {
        right = std::max(right, dot.at.x);
    }
    // A window of 100 samples spans 99 gaps. The 40th sample has index 39 and so lies at 39/99,
    // about 0.394 of the width.
    EXPECT_NEAR((right - plot.Min.x) / plot.GetWidth(), 39.0 / 99.0, 1e-4);
    // Dots are appended series by series, so the first belongs to the first host and the last to
    // the second.
    EXPECT_EQ(shapes.dots.front().colour, rgb(0xadd8e6));
    EXPECT_EQ(shapes.dots.back().colour, rgb(0x90ee90));
}

TEST(PingGraph, DraggingBackStoresThePositionAndTheRightEndFollowsLiveAgain) {
    ImGuiHarness ui;
    DesktopApp app = graph_app();
    record_many(app, 1, "127.0.0.1", 300);
    const auto draw = [&] {
        output_view(app, 1, view_height);
    };
    ui.frame(draw);
    ui.frame(draw);
    ASSERT_NE(graph_view(1), nullptr);

    press_slider(ui, *graph_view(1), 0.0f, draw);
    ASSERT_TRUE(app.graph_history_position[1].has_value());
    // The position is the end of the window, not its start: 100 covers samples 0 to 99, the
    // furthest back the slider goes.
    EXPECT_EQ(*app.graph_history_position[1], 100u);
    const std::uint64_t reads = app.history_windows[1].file_reads;
    EXPECT_GE(reads, 1u) << "the history window came from the sample file";
    ASSERT_EQ(app.history_windows[1].entries.size(), 1u);
    EXPECT_EQ(app.history_windows[1].entries[0].window.size(), 100u);
    // The live window of 300 samples would start at sample 200, with 14.0, so 10.0 tells the two
    // apart.
    EXPECT_EQ(app.history_windows[1].entries[0].window.front(), 10.0) << "samples 0 to 99";

    // Further frames at the same place read nothing, and new samples keep the position.
    ui.frame(draw);
    ui.frame(draw);
    record_many(app, 1, "127.0.0.1", 5);
    ui.frame(draw);
    // The total has grown to 305 but the window still ends at 100, so the entries already read
    // remain right and the file is not read again.
    EXPECT_EQ(app.history_windows[1].file_reads, reads);
    EXPECT_EQ(app.graph_history_position[1], std::optional<std::uint64_t>(100));

    // Back to the right end: live, and the right end moves on with the samples.
    press_slider(ui, *graph_view(1), 1.0f, draw);
    EXPECT_FALSE(app.graph_history_position[1].has_value());
    record_many(app, 1, "127.0.0.1", 20);
    ui.frame(draw);
    EXPECT_FALSE(app.graph_history_position[1].has_value());
    EXPECT_EQ(history_total(app.sample_files[1]), 325u);
}

TEST(PingGraph, SixtyFourHostsFitARendererWithout32BitVertexOffsets) {
    ImGuiHarness ui;
    // The limit below holds only without this flag. With it, ImGui may let a draw list grow past
    // what 16-bit indices reach.
    ASSERT_EQ(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset, 0);
    DesktopApp app = graph_app();
    for (int h = 0; h < 64; ++h) {
        // 64 hosts with 100 samples make 6400 dots besides the lines. The host's number as base
        // spreads the series over the height.
        record_many(app, 1, "10.0.0." + std::to_string(h), 100, h);
    }
    const auto draw = [&] {
        output_view(app, 1, view_height);
    };
    ui.frame(draw);
    ui.frame(draw);
    const ImGuiWindow* view = graph_view(1);
    ASSERT_NE(view, nullptr);
    EXPECT_GT(view->DrawList->VtxBuffer.Size, 60'000) << "it draws what fits";
    // 1 << 16 is 65536, the number of vertices a 16-bit index can address. The lower bound above
    // rules out a graph that stays small by drawing almost nothing.
    EXPECT_LT(view->DrawList->VtxBuffer.Size, 1 << 16);
}

TEST(PingGraph, ALostReplyBreaksTheLineAndNonFiniteTimesDrawNothing) {
    // 990 points over 99 gaps put sample i at x = 10 * i.
    const ImRect plot(0, 0, 990, 100);
    // Index 2 is a lost reply and index 6 is not a number, which leaves the runs 0-1 and 3-5 and
    // the single sample 7. The largest finite time, 9, becomes the scale.
    const SampleWindow window{
        5.0, 6.0, std::nullopt, 7.0, 8.0, 9.0, std::numeric_limits<double>::quiet_NaN(), 4.0};
    const std::vector<GraphSeries> series{window_series("a", window, 0)};
    GraphShapes shapes;
    plot_shapes(shapes, series, plot);
    EXPECT_EQ(shapes.dots.size(), 6u) << "one dot per received sample";
    ASSERT_EQ(shapes.lines.size(), 2u) << "the lone last sample has no line";
    EXPECT_EQ(shapes.lines[0].count, 2u);
    EXPECT_EQ(shapes.lines[1].count, 3u);
    // `first` is an index into the points shared by all lines, not a position within the line.
    EXPECT_FLOAT_EQ(shapes.points[shapes.lines[1].first].x, 30.0f) << "the line restarts at i=3";
    EXPECT_FLOAT_EQ(shapes.dots.back().at.x, 70.0f);
    EXPECT_FLOAT_EQ(shapes.dots.back().at.y, 100.0f - 4.0f / 9.0f * 100.0f);
}

TEST(PingGraph, ScaleAndPlacement) {
    // The plot is 99 wide and 200 high, so sample i lies at x = 10 + i and time 0 at y = 220.
    const ImRect plot(10, 20, 109, 220);
    struct Case {
        SampleWindow window;
        double scale;
    };
    // The scale is the largest finite time but at least 1: 0.25 gives 1, infinity is passed over
    // in favour of 2, and an empty window gives 1 instead of a zero divisor.
    const std::vector<Case> cases{
        {{0.0, 0.0, 0.0}, 1.0},
        {{0.25, std::nullopt}, 1.0},
        {{3.0, 12.5, std::nullopt, 2.0}, 12.5},
        {{std::numeric_limits<double>::infinity(), 2.0}, 2.0},
        {{}, 1.0},
    };
    for (const Case& c : cases) {
        const std::vector<GraphSeries> series{window_series("h", c.window, 0)};
        EXPECT_EQ(graph_scale(series), c.scale);
    }
    // All times 0: the scale stays 1 ms and the dots lie on the bottom edge.
    const SampleWindow zeros(100, 0.0);
    const std::vector<GraphSeries> series{window_series("h", zeros, 0)};
    GraphShapes shapes;
    plot_shapes(shapes, series, plot);
    ASSERT_EQ(shapes.dots.size(), 100u);
    for (const auto& dot : shapes.dots) {
        EXPECT_FLOAT_EQ(dot.at.y, 220.0f);
    }
    EXPECT_FLOAT_EQ(shapes.dots.front().at.x, 10.0f);
    EXPECT_FLOAT_EQ(shapes.dots.back().at.x, 109.0f);
    // Half of the scale is half of the height: 220 - 5 / 10 * 200 = 120.
    EXPECT_FLOAT_EQ(sample_point(plot, 0, 5.0, 10.0).y, 120.0f);
}

TEST(PingGraph, SeriesColoursCycleByHostOrder) {
    const std::vector<std::uint32_t> expected{0xadd8e6, 0x90ee90, 0xff8080, 0xffff00, 0xadd8e6};
    // Four colours are in the cycle, so index 4 gets the first one again.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(series_colour(i), expected[i]) << i;
    }
}

TEST(PingGraph, HoverNamesEveryPointWithin8PointsWithADecimalPoint) {
    // A locale with a decimal comma must not change the tooltip.
    orlavin::test::TempDir dir;
    // Copied into a string because the next setlocale call may overwrite the text the returned
    // pointer refers to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const bool comma = orlavin::test::make_german_locale(dir.path()) &&
                       std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    // One point per sample horizontally, so index 1 lies at x = 1.
    const ImRect plot(0, 0, 99, 100);
    // 12.34 and 12.96 lie about 3 points apart at this scale, so one pointer position reaches
    // both. They also show the rounding to one decimal, to 12.3 and 13.0.
    const SampleWindow a{10.0, 12.34};
    const SampleWindow b{std::nullopt, 12.96};
    const SampleWindow c{std::nullopt, 20.0};
    const std::vector<GraphSeries> series{window_series("a.example", a, 0),
                                          window_series("b.example", b, 1),
                                          window_series("c.example", c, 2)};
    // Scale 20: a's second point is at (1, 38.3), b's at (1, 35.2), c's at (1, 0).
    EXPECT_EQ(hover_text(series, plot, ImVec2(1.0f, 37.0f)),
              "a.example 12.3 ms\nb.example 13.0 ms\n");
    // The nearest point is a's first sample at (0, 50), about 10.05 away and so out of reach.
    EXPECT_EQ(hover_text(series, plot, ImVec2(1.0f, 60.0f)), "");
    EXPECT_EQ(hover_text(series, plot, ImVec2(9.0f, 0.0f)), "c.example 20.0 ms\n")
        << "exactly 8 points away";
    // The locale belongs to the whole process, so it is put back before the skip below can return.
    // The checks above are EXPECTs for the same reason: an ASSERT would leave early with the
    // locale still changed.
    std::setlocale(LC_ALL, before.c_str());
    if (!comma) {
        GTEST_SKIP() << "the de_DE locale cannot be built (package locales, scripts/setup.sh "
                        "--test installs it); checked in the C locale only";
    }
}

TEST(PingGraph, HoveringAPointInTheFrameShowsTheTooltip) {
    ImGuiHarness ui;
    DesktopApp app = graph_app();
    record(app, 1, "127.0.0.1", 4.0);
    record(app, 1, "127.0.0.1", 8.0);
    const auto draw = [&] {
        output_view(app, 1, view_height);
    };
    ui.frame(draw);
    ASSERT_NE(graph_view(1), nullptr);
    const ImRect plot = plot_of(*graph_view(1));
    // The scale is 8, so the second sample, 8.0, lies one gap from the left on the top edge.
    ui.mouse_at(ImVec2(plot.Min.x + plot.GetWidth() / 99.0f, plot.Min.y));
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_TRUE(tooltip_open()) << "the newest point, at the top";
    // This is the height of the first sample (4 of 8), but at the far right, so only the
    // horizontal distance keeps the tooltip away.
    ui.mouse_at(ImVec2(plot.Max.x, plot.Max.y - plot.GetHeight() / 2));
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_FALSE(tooltip_open()) << "no point there";
}

TEST(PingGraph, TheGraphIsDrawnOnlyForThePanesOfAPingRun) {
    DesktopApp app;
    // With every toggle on, the cases depend on operation and lane alone; lane 0 has no graph even
    // in a ping run.
    app.graph_toggles = {true, true, true};
    struct Case {
        Operation operation;
        unsigned lane;
        bool graph;
    };
    const std::vector<Case> cases{
        {Operation::Ping, 1, true},   {Operation::Ping, 2, true}, {Operation::Ping, 0, false},
        {Operation::Trace, 1, false}, {Operation::Nat, 2, false},
    };
    for (const Case& c : cases) {
        app.last_operation = c.operation;
        EXPECT_EQ(shows_graph(app, c.lane), c.graph) << c.lane;
    }
    app.last_operation = Operation::Ping;
    app.graph_toggles[2] = false;
    EXPECT_FALSE(shows_graph(app, 2));
}

TEST(PingGraph, ChipsShowOnlyOnTheLeftTextPaneWithMoreThanOneHost) {
    DesktopApp app;
    app.last_operation = Operation::Ping;
    app.ping_logs["127.0.0.1"] = "a\n";
    EXPECT_FALSE(shows_destination_chips(app, 1)) << "one host";
    app.ping_logs["127.0.0.2"] = "b\n";
    EXPECT_TRUE(shows_destination_chips(app, 1));
    EXPECT_FALSE(shows_destination_chips(app, 2)) << "the right pane";
    app.graph_toggles[1] = true;
    EXPECT_FALSE(shows_destination_chips(app, 1)) << "the graph is shown";
    // Switched off again so that the operation is the only reason left for the chips to be hidden.
    app.graph_toggles[1] = false;
    app.last_operation = Operation::Trace;
    EXPECT_FALSE(shows_destination_chips(app, 1));
}

TEST(PingGraph, AChipClickSelectsItsHostAndTheFooterToggleFlipsTheGraph) {
    ImGuiHarness ui;
    DesktopApp app;
    app.last_operation = Operation::Ping;
    app.ping_logs = {{"127.0.0.1", "a\n"}, {"127.0.0.2", "b\n"}};
    constexpr float remaining = 400.0f;
    ImVec2 start;
    float width = 0.0f;
    const auto draw = [&] {
        // Taken before the card is drawn, since drawing moves the cursor; the toggle's place is
        // worked out from these values.
        start = ImGui::GetCursorScreenPos();
        width = ImGui::GetContentRegionAvail().x;
        pane_card_ui(app, 1, false, remaining);
    };
    ui.frame(draw);
    ui.frame(draw);
    ImGuiWindow* chips = nullptr;
    for (ImGuiWindow* window : GImGui->Windows) {
        if (window->Active && std::string_view(window->Name).find("##chips") != std::string::npos) {
            chips = window;
        }
    }
    ASSERT_NE(chips, nullptr) << "a ping run with two hosts shows the chips";
    const ImGuiStyle& style = ImGui::GetStyle();
    // A chip is its text plus the padding on both sides. Adding the item spacing gives the left
    // edge of the second chip, and 4 points more lands inside it.
    const float first = ImGui::CalcTextSize("127.0.0.1").x + 2 * style.FramePadding.x;
    const ImVec2 chip(chips->DC.CursorStartPos.x + first + style.ItemSpacing.x + 4.0f,
                      chips->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2);
    ui.click(chip, draw);
    EXPECT_EQ(app.selected_ping_host, std::optional<std::string>("127.0.0.2"));

    // The toggle sits at the right end of the footer, 13 points in from the card's edges.
    const ImVec2 toggle(start.x + width - 13.0f - 14.0f, start.y + remaining - 13.0f - 12.0f);
    // For a card 500 wide at (0, 0) this clicks at (473, 375). The place stays valid when the
    // graph replaces the text, because it is measured from the card's lower right corner.
    ui.click(toggle, draw);
    EXPECT_TRUE(app.graph_toggles[1]);
    ui.click(toggle, draw);
    EXPECT_FALSE(app.graph_toggles[1]);
    app.last_operation = Operation::Trace;
    // The toggle is off before this click, so a click that still worked would turn it on and be
    // noticed.
    ui.click(toggle, draw);
    EXPECT_FALSE(app.graph_toggles[1]) << "disabled outside a ping run";
}

} // namespace
