/*
 * Checks how output text is split into rows, how a word is found at an offset, and how the
 * scrolling view selects, copies and follows new text. The layout tests call the functions
 * directly. The view tests go through `View`, which on each frame styles the text, lays it out
 * again and draws it at a fixed place, so text appended between frames shows up in the next one.
 * Input is set on the harness or ImGui's IO and takes effect only when a frame is drawn, which is
 * why each step is followed by a frame.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "imgui_harness.hpp"
#include "output_style/output_style.hpp"
#include "ui/text_view.hpp"
#include "ui/theme.hpp"

namespace {

using namespace orlavin::ui;
using orlavin::output_style::HostColours;
using orlavin::output_style::Section;
using orlavin::output_style::style_output;
using orlavin::test::ImGuiHarness;

// The rows of `text` as strings.
std::vector<std::string> rows_of(std::string_view text, std::optional<float> wrap) {
    TextLayout layout;
    layout_text(layout, text, *font(FontRole::Monospace), 12.0f, wrap);
    std::vector<std::string> rows;
    for (const auto& row : layout.rows) {
        // A row holds byte offsets into `text`, with `end` exclusive, not a copy of the
        // characters.
        rows.emplace_back(text.substr(row.begin, row.end - row.begin));
    }
    return rows;
}

TEST(TextLayout, RowsAtLineBreaksAndWrapWidth) {
    ImGuiHarness ui;
    // Wrap widths are given in character cells plus a half, so rounding cannot decide a case: 4.5
    // cells hold exactly four characters and cut "abcdefghij" into 4, 4 and 2.
    const float cell = font(FontRole::Monospace)->GetCharAdvance('x');
    struct Case {
        const char* name;
        std::string text;
        std::optional<float> wrap;
        std::vector<std::string> rows;
    };
    // Line breaks, including the carriage return, belong to no row, and neither does the blank at
    // which a line wraps. In the last case each é takes two bytes but one cell, so a cut by bytes
    // instead of characters would show.
    const std::vector<Case> cases{
        {"empty text is one empty row", "", {}, {""}},
        {"a final line break opens an empty last row", "a\nb\n", {}, {"a", "b", ""}},
        {"carriage returns are not shown", "one\r\ntwo", {}, {"one", "two"}},
        {"long lines stay whole without wrapping",
         std::string(300, 'x'),
         {},
         {std::string(300, 'x')}},
        {"wrapping breaks between words",
         "alpha beta gamma",
         cell * 11.5f,
         {"alpha beta", "gamma"}},
        {"a word wider than the row is cut", "abcdefghij", cell * 4.5f, {"abcd", "efgh", "ij"}},
        {"multi-byte characters are never split", "ééééé", cell * 2.5f, {"éé", "éé", "é"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rows_of(c.text, c.wrap), c.rows) << c.name;
    }
}

// Blanks, brackets and commas end a word, while dots and colons stay inside, which keeps addresses
// and host:port pairs whole. Any offset within the word gives the same range, and an offset on a
// blank gives an empty one.
TEST(TextLayout, WordAtStopsAtBlanksAndBrackets) {
    const std::string text = "  2    1 ms  [10.0.0.1] host.example:443,x";
    const auto word = [&](std::size_t at) {
        const auto [begin, end] = word_at(text, at);
        return text.substr(begin, end - begin);
    };
    EXPECT_EQ(word(text.find("10.0")), "10.0.0.1");
    EXPECT_EQ(word(text.find("example")), "host.example:443");
    EXPECT_EQ(word(text.find("ms") + 1), "ms");
    EXPECT_EQ(word(0), "");
}

// A view of `text` at (20, 20), 400 x 200, with its sections.
struct View {
    // `text` and `wrapped` come first because the tests fill them by position, as in `View{"...",
    // true}`.
    std::string text;
    bool wrapped = false;
    std::vector<Section> sections{};
    TextLayout layout{};

    void draw() {
        // Sections and rows refer to positions in `text`, so both are rebuilt before drawing; old
        // ones would not fit a text that has grown.
        sections = style_output(text, false, {}, HostColours{});
        // The 400 here must stay equal to the width passed to the view below, or rows would wrap
        // at a different edge from the one drawn.
        layout_text(layout, text, *font(FontRole::Monospace), 12.0f,
                    wrapped ? std::optional<float>(view_wrap_width(400)) : std::nullopt);
        ImGui::SetCursorScreenPos(ImVec2(20, 20));
        scrolling_text_view("lane", ImVec2(400, 200), text, sections, layout,
                            font(FontRole::Monospace), 12.0f, wrapped);
    }
    // Screen position of byte `offset` on row `row` (text starts 8 in and 4 down).
    ImVec2 at(std::size_t row, std::size_t column) const {
        const float cell = font(FontRole::Monospace)->GetCharAdvance('x');
        // Aims one pixel into the cell and at the middle of a 12-pixel row, so the position falls
        // clearly on one character: row 0 gives y = 20 + 4 + 6 = 30, row 1 gives 42. Valid only
        // while the view is not scrolled.
        return ImVec2(20 + view_padding_x + cell * static_cast<float>(column) + 1,
                      20 + view_padding_y + 12.0f * static_cast<float>(row) + 6);
    }
};

TEST(OutputTextEdit, MouseSelectionCopiesAndNeverEditsTheText) {
    ImGuiHarness ui;
    View view{"first line\nsecond 10.0.0.1 line\nthird\n"};
    const std::string original = view.text;
    const auto draw = [&] {
        view.draw();
    };
    ui.frame(draw);

    // Drag from "line" on row 0 to the end of "second".
    ui.mouse_at(view.at(0, 6));
    ui.frame(draw);
    ui.mouse_down(true);
    ui.frame(draw);
    ui.mouse_at(view.at(1, 6));
    ui.frame(draw);
    ui.mouse_down(false);
    ui.frame(draw);
    ui.ctrl(true);
    ui.press(ImGuiKey_C, draw);
    ui.ctrl(false);
    EXPECT_EQ(ui.clipboard(), "line\nsecond");

    // Shift-click extends from the same anchor.
    ui.shift(true);
    // Column 3 of "third" ends the selection after "thi"; the anchor stays where the drag began.
    ui.click(view.at(2, 3), draw);
    ui.shift(false);
    ui.ctrl(true);
    ui.press(ImGuiKey_C, draw);
    ui.ctrl(false);
    EXPECT_EQ(ui.clipboard(), "line\nsecond 10.0.0.1 line\nthi");

    // A double click selects the word under the pointer.
    ui.click(view.at(1, 9), draw);
    ui.click(view.at(1, 9), draw);
    ui.ctrl(true);
    ui.press(ImGuiKey_C, draw);
    EXPECT_EQ(ui.clipboard(), "10.0.0.1");

    // Ctrl+A then Ctrl+C copies everything; typing changes nothing.
    ui.press(ImGuiKey_A, draw);
    ui.press(ImGuiKey_C, draw);
    ui.ctrl(false);
    EXPECT_EQ(ui.clipboard(), original);
    ImGui::GetIO().AddInputCharacter('x');
    ui.press(ImGuiKey_Backspace, draw);
    EXPECT_EQ(view.text, original);
}

TEST(OutputTextEdit, ContextMenuCopiesTheSelection) {
    ImGuiHarness ui;
    View view{"alpha beta\n"};
    const auto draw = [&] {
        view.draw();
    };
    ui.frame(draw);
    ui.click(view.at(0, 7), draw);
    ui.click(view.at(0, 7), draw); // double click: "beta"
    // Button 1 is the right button in ImGui. The click must leave the selection in place, since
    // the menu copies it.
    ui.click(view.at(0, 7), draw, 1);
    ui.frame(draw);
    ImGuiWindow* menu = ImGui::FindWindowByName("##Popup_00000000");
    ImGuiWindow* popup = nullptr;
    // Looks for the popup by flag, because its name contains a generated id; `Active` skips popups
    // that are already closed.
    for (ImGuiWindow* window : GImGui->Windows) {
        if ((window->Flags & ImGuiWindowFlags_Popup) && window->Active) {
            popup = window;
        }
    }
    (void)menu;
    ASSERT_NE(popup, nullptr) << "a right click opens the context menu";
    // The menu's only item, "Copy", sits at the top of the popup.
    ui.click(ImVec2(popup->Pos.x + 20, popup->Pos.y + popup->WindowPadding.y + 4), draw);
    EXPECT_EQ(ui.clipboard(), "beta");
}

// ImGui names a child window after its parent, a slash, the given id and a hash, so "/lane_" finds
// the view whatever the hash. Returns null until the view has been drawn. The pointer remains
// usable in later frames, as ImGui keeps its windows.
ImGuiWindow* view_window() {
    for (ImGuiWindow* window : GImGui->Windows) {
        if ((window->Flags & ImGuiWindowFlags_ChildWindow) &&
            std::string_view(window->Name).find("/lane_") != std::string_view::npos) {
            return window;
        }
    }
    return nullptr;
}

TEST(ScrollingTextView, FollowsTheEndUntilScrolledAway) {
    ImGuiHarness ui;
    View view;
    const auto draw = [&] {
        view.draw();
    };
    const auto add_lines = [&](int n) {
        for (int i = 0; i < n; ++i) {
            // The 120 dashes make each line wider than the 400-pixel view, so there is a sideways
            // range to test as well.
            view.text += "hop " + std::to_string(i) + " " + std::string(120, '-') + "\n";
        }
    };
    add_lines(100);
    ui.frame(draw);
    // ImGui takes the scroll range from the content measured a frame earlier, so the first fill
    // needs a second frame to settle.
    ui.frame(draw);
    ImGuiWindow* window = view_window();
    ASSERT_NE(window, nullptr);
    EXPECT_GT(window->ScrollMax.y, 0.0f);
    EXPECT_EQ(window->Scroll.y, window->ScrollMax.y) << "sticks to the bottom";
    EXPECT_EQ(window->Scroll.x, window->ScrollMax.x) << "unwrapped wide text sticks right";

    add_lines(10);
    ui.frame(draw);
    EXPECT_EQ(window->Scroll.y, window->ScrollMax.y) << "new lines are followed in the same frame";

    // The wheel acts on the window under the pointer, so the pointer has to be over the view.
    ui.mouse_at(ImVec2(100, 100));
    ImGui::GetIO().MouseWheel = 3.0f;
    ui.frame(draw);
    ImGui::GetIO().MouseWheel = 0.0f;
    ui.frame(draw);
    const float scrolled = window->Scroll.y;
    EXPECT_LT(scrolled, window->ScrollMax.y);
    add_lines(10);
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_EQ(window->Scroll.y, scrolled) << "scrolled up, the view stays put";

    // Far more than the range, so the scroll stops at the very end, which is what turns following
    // on again.
    ImGui::GetIO().MouseWheel = -1000.0f;
    ui.frame(draw);
    ImGui::GetIO().MouseWheel = 0.0f;
    ui.frame(draw);
    add_lines(10);
    ui.frame(draw);
    EXPECT_EQ(window->Scroll.y, window->ScrollMax.y) << "back at the bottom, it follows again";
}

TEST(ScrollingTextView, WrappedTextHasNoSidewaysScroll) {
    ImGuiHarness ui;
    // A single word without blanks, so wrapping has to cut inside it. Unwrapped it would give just
    // two rows, the word and the empty last one.
    View view{std::string(3000, 'w') + "\n", true};
    const auto draw = [&] {
        view.draw();
    };
    ui.frame(draw);
    ui.frame(draw);
    ImGuiWindow* window = view_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->ScrollMax.x, 0.0f);
    EXPECT_GT(view.layout.rows.size(), 10u);
}

} // namespace
