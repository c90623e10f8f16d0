/*
 * Checks the shared widgets: button fills, card frames, toggles, tooltips and font loading. Fills
 * and card sizes are first checked as plain arithmetic. The rest is drawn in the harness, where a
 * `draw` lambda puts the widget at a fixed position and writes its results into local variables
 * that the test reads after each frame. Focus and hover build up from frame to frame, so the order
 * of clicks, keys and frames matters.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "imgui_harness.hpp"
#include "ui/frame.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace {

using namespace orlavin::ui;
using orlavin::test::ImGuiHarness;

TEST(FilledButton, HoverAndPressFills) {
    struct Case {
        ImU32 fill, hovered, pressed;
    };
    // For the red channel 0x23 = 35, hovering gives 31 + 28 = 59 and pressing 30 + 36 = 66. An
    // opaque alpha stays 255, as 227 + 28 and 219 + 36 both make 255. A fill of 0 does not follow
    // the formula, which would give a faint 28 in each channel, but gets opaque greys of its own.
    const std::vector<Case> cases{
        // #238636: each channel c -> round(c*227/255)+28 and round(c*219/255)+36; alpha too.
        {rgb(0x238636), IM_COL32(59, 147, 76, 255), IM_COL32(66, 151, 82, 255)},
        {rgb(0x303030), IM_COL32(71, 71, 71, 255), IM_COL32(77, 77, 77, 255)},
        // A fully transparent fill, as the graph toggle uses.
        {0, rgb(0x303030), rgb(0x393939)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hovered_fill(c.fill), c.hovered) << std::hex << c.fill;
        EXPECT_EQ(pressed_fill(c.fill), c.pressed) << std::hex << c.fill;
    }
}

TEST(CardFrame, BodyWidthAndMinimumHeight) {
    // Margins and borders take 26 of the width, and the result stops at 0 instead of going
    // negative.
    EXPECT_EQ(card_body_width(300.0f), 274.0f);
    EXPECT_EQ(card_body_width(20.0f), 0.0f) << "narrower than its margins and borders";
    EXPECT_EQ(card_inner_min_height(0.0f, false), 0.0f);
    EXPECT_EQ(card_inner_min_height(100.0f, false), 100.0f - 10 - 12 - 2);
    EXPECT_EQ(card_inner_min_height(100.0f, true), 100.0f - 6 - 6 - 2);
    // 10 + 12 + 2 is exactly 24, so nothing is left for the body.
    EXPECT_EQ(card_inner_min_height(24.0f, false), 0.0f) << "not above margins plus borders";
}

TEST(CardFrame, CardIsAsTallAsItsMinimumAndAsWideAsTheSpace) {
    ImGuiHarness ui;
    ImVec2 card_min, card_max, body_avail;
    ui.frame([&] {
        ImGui::SetCursorScreenPos(ImVec2(10, 10));
        card_frame(false, 200.0f, [&] {
            body_avail = ImGui::GetContentRegionAvail();
            // At 30 high the body is far below the minimum, so the minimum of 200 alone sets the
            // card's height.
            ImGui::Dummy(ImVec2(10, 30));
        });
        // After the call the whole card counts as ImGui's last item, so the item rectangle is its
        // outer edge.
        card_min = ImGui::GetItemRectMin();
        card_max = ImGui::GetItemRectMax();
    });
    EXPECT_EQ(card_min.x, 10.0f);
    EXPECT_EQ(card_min.y, 10.0f);
    EXPECT_EQ(card_max.y - card_min.y, 200.0f);
    const float available = 1100.0f - 8.0f - 10.0f; // window padding on the right
    EXPECT_EQ(card_max.x - card_min.x, available);
    // 1100 - 8 - 10 leaves 1082 for the card and 1056 for the body, the same 26 that
    // `card_body_width` takes off.
    EXPECT_EQ(body_avail.x, available - 26.0f);

    ui.frame([&] {
        // With a minimum of 0 the body decides the height, 44 in all.
        card_frame(true, 0.0f, [&] { ImGui::Dummy(ImVec2(10, 30)); });
        card_min = ImGui::GetItemRectMin();
        card_max = ImGui::GetItemRectMax();
    });
    EXPECT_EQ(card_max.y - card_min.y, 1 + 6 + 30 + 6 + 1) << "compact margins around the body";
}

TEST(Toggle, ClickAndSpaceWhileFocusedFlipIt) {
    ImGuiHarness ui;
    bool value = false;
    int changes = 0;
    bool enabled = true;
    const auto draw = [&] {
        ImGui::SetCursorScreenPos(ImVec2(20, 20));
        ImGui::BeginDisabled(!enabled);
        // The return value is counted too, so a flip that is reported twice, or not at all, fails
        // the test even if `value` is right.
        changes += toggle_with_description(value, "Public IP Info", 144, 28, "tip") ? 1 : 0;
        ImGui::EndDisabled();
    };
    ui.frame(draw);
    ui.click(ImVec2(30, 30), draw);
    EXPECT_TRUE(value);
    EXPECT_EQ(changes, 1);

    // No new click is needed, because the one above left the focus on the toggle.
    ui.press(ImGuiKey_Space, draw);
    EXPECT_FALSE(value) << "Space on the focused toggle flips it like a click";
    EXPECT_EQ(changes, 2);

    enabled = false;
    ui.click(ImVec2(30, 30), draw);
    ui.press(ImGuiKey_Space, draw);
    EXPECT_FALSE(value) << "a disabled toggle does not react";
    EXPECT_EQ(changes, 2);
}

TEST(Toggle, TabMovesTheFocusOnFromATextField) {
    ImGuiHarness ui;
    std::string ports = "443";
    bool value = false;
    const auto draw = [&] {
        ImGui::SetCursorScreenPos(ImVec2(20, 20));
        ImGui::InputText("##ports", &ports);
        toggle_with_description(value, "TCP Trace Route", 132, 28, "");
    };
    ui.frame(draw);
    ui.click(ImVec2(40, 28), draw);
    ui.press(ImGuiKey_Tab, draw);
    // The focus move that Tab starts is given one more frame to settle before Space is pressed.
    ui.frame(draw);
    ui.press(ImGuiKey_Space, draw);
    EXPECT_TRUE(value) << "Space flips the toggle that Tab moved to";
    EXPECT_EQ(ports, "443") << "the Space went to the toggle, not the field";
}

// Counterpart to the tests above: the toggle is drawn but was never clicked or reached by Tab, so
// the key must not flip it.
TEST(Toggle, SpaceDoesNothingWithoutFocus) {
    ImGuiHarness ui;
    bool value = false;
    const auto draw = [&] {
        ImGui::SetCursorScreenPos(ImVec2(20, 20));
        toggle_with_description(value, "LAN Network Info", 165, 28, "");
    };
    ui.frame(draw);
    ui.press(ImGuiKey_Space, draw);
    EXPECT_FALSE(value);
}

TEST(Tooltip, ShowsAfterTheDelayAndAsksForARedraw) {
    ImGuiHarness ui;
    bool tooltip_open = false;
    std::optional<float> redraw;
    const auto draw = [&] {
        ImGui::SetCursorScreenPos(ImVec2(20, 20));
        filled_button("Import", ImVec2(76, 34), rgb(colours::widget));
        item_tooltip("Import IPs / URLs and settings from a previously generated report.");
        // The window does not exist before the first tooltip and is kept after it closes, so both
        // the pointer and `Active` are checked.
        tooltip_open = ImGui::FindWindowByName("##Tooltip_00") != nullptr &&
                       ImGui::FindWindowByName("##Tooltip_00")->Active;
        redraw = take_redraw_request();
    };
    ui.mouse_at(ImVec2(40, 30));
    ui.frame(draw);
    // ImGui finds the hovered window from the windows of the frame before, so the first frame
    // cannot hover the button yet.
    ui.frame(draw);
    EXPECT_FALSE(tooltip_open);
    ASSERT_TRUE(redraw.has_value()) << "the frame loop is asked to come back for the tooltip";
    EXPECT_LE(*redraw, tooltip_delay);
    for (int i = 0; i < 13; ++i) { // 13 frames of 1/60 s: past 0.2 s
        ui.frame(draw);
    }
    EXPECT_TRUE(tooltip_open);
    // Once the tooltip is open there is nothing left to wait for, so no further redraw is
    // requested.
    EXPECT_FALSE(redraw.has_value());
}

TEST(Fonts, MissingFilesFallBackToTheToolkitFont) {
    ImGuiHarness ui(ImVec2(400, 300), false);
    ImFontAtlas atlas;
    const FontFiles missing{"/nonexistent/a.ttf", "/nonexistent/b.ttf", "/nonexistent/c.ttf"};
    EXPECT_FALSE(install_fonts(atlas, missing, 1.0f)) << "no bold face: headings stay regular";
    // Fonts are looked up by `FontRole` as an index, so a face that cannot be loaded must still
    // fill its slot or later roles would shift.
    ASSERT_EQ(atlas.Fonts.Size, 5);
    EXPECT_TRUE(atlas.Build());

    const FontFiles found = find_font_files();
    // Skips instead of failing, since the fallback part above needs no installed fonts and has
    // already been checked.
    if (!found.proportional || !found.bold) {
        GTEST_SKIP() << "fontconfig names no sans-serif fonts on this machine";
    }
    ImFontAtlas real;
    EXPECT_TRUE(install_fonts(real, found, 1.0f));
    EXPECT_TRUE(real.Build());
    EXPECT_EQ(real.Fonts[static_cast<int>(FontRole::Small)]->FontSize, 11.0f);
    // The plain lookup would return a substitute glyph for a missing character and hide the gap;
    // this one returns null.
    EXPECT_NE(real.Fonts[0]->FindGlyphNoFallback(0x2014), nullptr) << "em dash";
    EXPECT_NE(real.Fonts[0]->FindGlyphNoFallback(0x2026), nullptr) << "ellipsis";
}

} // namespace
