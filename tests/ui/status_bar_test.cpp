// The status bar drawn into the harness: the buttons' states and fills, the painted account
// count, the tooltips, and the cut status text shown whole on hover.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/desktop_app.hpp"
#include "imgui_harness.hpp"
#include "support/test_context.hpp"
#include "ui/icons.hpp"
#include "ui/main_window.hpp"
#include "ui/status_bar.hpp"
#include "ui/theme.hpp"

namespace {

using namespace orlavin::ui;
using orlavin::app::DesktopApp;
using orlavin::test::ImGuiHarness;
using orlavin::test::TestContext;

// The button rectangles below follow from these two edges. Each button is 48 wide and 36 high with
// a gap of 6, placed from the right: 1100 - 48 = 1052, 1052 - 6 - 48 = 998, 998 - 6 - 48 = 944,
// and the top is 840 - 36 = 804. A change to the bar's layout has to be carried into all three.
constexpr float bar_width = 1100.0f;
constexpr float bar_bottom = 840.0f;
const ImRect driver_button(ImVec2(1052, 804), ImVec2(1100, 840));
const ImRect remote_button(ImVec2(998, 804), ImVec2(1046, 840));
const ImRect web_button(ImVec2(944, 804), ImVec2(992, 840));

// Members are built in the order declared and destroyed in reverse, so the harness is there before
// the app and outlives it.
struct Bar {
    ImGuiHarness ui;
    DesktopApp app;
    std::shared_ptr<TestContext> ctx = std::make_shared<TestContext>();
    ServiceIndicators services;

    Bar() {
        // Default icons report no capture driver, which is the state in which the driver button
        // can be clicked.
        app.ui_icons = std::make_shared<const UiIcons>();
        ctx->drawable = true;
    }
    void draw() { status_bar_ui(app, ctx, services, 0.0f, bar_bottom, bar_width); }
    void frame() {
        ui.frame([&] { draw(); });
    }
    // The harness draws the bar itself while it feeds the click, so tests can read the result
    // straight from `app` or `ctx` afterwards.
    void click(ImVec2 at) {
        ui.click(at, [&] { draw(); });
    }
};

ImVec2 centre(const ImRect& r) {
    return r.GetCenter();
}

// Vertices of the main window's last frame of exactly `colour` inside `box`.
int vertices_of(ImU32 colour, const ImRect& box) {
    int count = 0;
    // Needs at least one frame drawn before the call: ImGui returns null for a window it has not
    // seen, and the result is dereferenced below.
    ImGuiWindow* window = ImGui::FindWindowByName("main");
    for (const ImDrawVert& v : window->DrawList->VtxBuffer) {
        // The match is exact, so the faded outer vertices of an anti-aliased shape do not count.
        // `Contains` leaves out the right and bottom edges of the box.
        if (v.col == colour && box.Contains(v.pos)) {
            ++count;
        }
    }
    return count;
}

// The bar sees a run as soon as `current_run` holds a value. The sender is destroyed on return, so
// this run delivers no events and lasts until a test resets it.
void pretend_running(DesktopApp& app) {
    auto [sender, receiver] = orlavin::platform::make_channel<orlavin::run::RunEvent>();
    app.current_run.emplace(std::move(receiver));
}

TEST(StatusBar, DriverButtonFollowsTheRunAndTheDriver) {
    Bar bar;
    pretend_running(bar.app);
    bar.click(centre(driver_button));
    EXPECT_FALSE(bar.app.service.npcap_dialog_open) << "disabled during a run";

    bar.app.current_run.reset();
    bar.click(centre(driver_button));
    EXPECT_TRUE(bar.app.service.npcap_dialog_open) << "enabled once the run ended";

    // The click before left the flag set, so it is cleared here; otherwise the last check would
    // read the old value.
    bar.app.service.npcap_dialog_open = false;
    // The app holds its icons as a pointer to const, so a changed set is filled in first and then
    // swapped in whole.
    auto installed = std::make_shared<UiIcons>();
    installed->capture_driver_installed = true;
    bar.app.ui_icons = installed;
    bar.click(centre(driver_button));
    EXPECT_FALSE(bar.app.service.npcap_dialog_open) << "nothing to install";

    EXPECT_EQ(capture_driver_tooltip(false), "Download and install Npcap.");
    EXPECT_EQ(capture_driver_tooltip(true), "Npcap / compatible capture driver is installed.");
}

TEST(StatusBar, RemoteAccessFillAndAccountCount) {
    // `fill` is written as 0xRRGGBB and becomes a draw colour through `rgb()`. The fill depends on
    // connection first and names second, while the painted count depends on the names alone: stale
    // names offline keep the grey fill but still show a count.
    struct Case {
        const char* name;
        bool connected;
        std::vector<std::string> accounts;
        std::uint32_t fill;
        bool count_painted;
    };
    const std::vector<Case> cases{
        {"offline", false, {}, 0x303030, false},
        {"offline with stale names", false, {"ann"}, 0x303030, true},
        {"connected without accounts", true, {}, 0x5f4519, false},
        {"connected with accounts", true, {"ann", "bob"}, 0x238636, true},
    };
    for (const Case& c : cases) {
        // A new bar for each case keeps hover state and icons of one case out of the next.
        Bar bar;
        bar.services.remote_connected = c.connected;
        bar.services.remote_accounts = c.accounts;
        EXPECT_EQ(remote_button_fill(bar.services), c.fill) << c.name;
        bar.ui.mouse_at(ImVec2(10, 10)); // away from every button: resting fills
        bar.frame();
        EXPECT_GT(vertices_of(rgb(c.fill), remote_button), 0) << c.name;
        // Only the presence of text-coloured vertices is compared, not their number. The rows that
        // expect false hold only while nothing else on this button, such as its icon, is drawn in
        // `colours::text`.
        EXPECT_EQ(vertices_of(rgb(colours::text), remote_button) > 0, c.count_painted) << c.name;
    }
}

TEST(StatusBar, Tooltips) {
    ServiceIndicators services;
    services.remote_status = "Remote Access is connecting.";
    EXPECT_EQ(remote_tooltip(services, false),
              "Remote Access is connecting.\nNo remote account\n"
              "Click to enable Remote Access and copy the device key.");
    services.remote_accounts = {"ann", "bob"};
    EXPECT_EQ(remote_tooltip(services, true),
              "Remote Access is connecting.\nann, bob\nClick to copy the device key.");

    EXPECT_EQ(web_tooltip(services), "Click to start the web server and copy its address.");
    EXPECT_EQ(web_button_fill(services), 0x303030u);
    // `web_url` is optional, and having a value is what switches both the tooltip and the fill to
    // the running state.
    services.web_url = "http://127.0.0.1:7466";
    EXPECT_EQ(web_tooltip(services),
              "Web server running at http://127.0.0.1:7466\nClick to open in your browser.");
    EXPECT_EQ(web_button_fill(services), 0x238636u);
}

TEST(StatusBar, TheButtonsCopyTheDeviceKeyAndStartTheServer) {
    Bar bar;
    // Two entries, so that copying the wrong one would show: the clipboard must get `share_key`,
    // not `token`.
    bar.app.service.device_credentials = {{"token", "t"}, {"share_key", "KEY-1"}};
    bar.click(centre(remote_button));
    EXPECT_EQ(bar.ctx->clipboard, "KEY-1");
    EXPECT_EQ(bar.app.main_status, "Device key copied.");

    // Login required without credentials: the start stops before any port is bound.
    bar.app.service.webserver = orlavin::app::default_web_settings();
    bar.app.service.webserver["require_login"] = true;
    bar.click(centre(web_button));
    // The escaped bytes are a middle dot in UTF-8. The space after them also ends the hex escape,
    // which would otherwise take in any hex digit that followed.
    EXPECT_EQ(bar.app.main_status, "Could not start web server \xC2\xB7 Set an admin username and "
                                   "password to start the LAN web server.");
    // The failed start opens the settings form as well, where the missing login can be entered.
    EXPECT_TRUE(bar.app.settings_form.open);

    // The web-server icon is painted in its own colour over the button, running or not.
    bar.ui.mouse_at(ImVec2(10, 10));
    bar.frame();
    EXPECT_GT(vertices_of(rgb(0x9adcef), web_button), 0);
}

TEST(StatusBar, LongStatusIsCutAndWholeInItsTooltip) {
    Bar bar;
    std::string status;
    // Stops at word87 with 606 bytes: ten words of 6 bytes and 78 of 7, spaces included. That
    // leaves 518 letters and digits to count.
    for (int i = 0; status.size() < 600; ++i) {
        status += "word" + std::to_string(i) + " ";
    }
    bar.app.main_status = status;
    // The label ends one gap before the leftmost button, at 944 - 6 = 938.
    const ImRect label(ImVec2(0, 804), ImVec2(web_button.Min.x - 6.0f, 840));
    bar.ui.mouse_at(ImVec2(100, 822));
    bar.frame();
    // ImGui draws a visible glyph as four vertices and a space as none, so this number compares
    // directly with the count of non-space characters.
    const int label_glyphs = vertices_of(rgb(colours::muted), label) / 4;
    int letters = 0;
    for (char ch : status) {
        letters += ch != ' ';
    }
    EXPECT_GT(label_glyphs, 10);
    EXPECT_LT(label_glyphs, letters) << "cut to the bar";
    ImGuiWindow* main = ImGui::FindWindowByName("main");
    // Goes over the whole window rather than the label box, because a glyph spilling under the
    // buttons would be missed by a count limited to the box. Half a pixel is allowed for rounding.
    for (const ImDrawVert& v : main->DrawList->VtxBuffer) {
        if (v.col == rgb(colours::muted)) {
            EXPECT_LE(v.pos.x, label.Max.x + 0.5f);
        }
    }

    // Hovered past the tooltip delay: the tooltip holds every letter of the text.
    for (int frame = 0; frame < 40; ++frame) {
        bar.frame();
    }
    ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tooltip, nullptr);
    // ImGui keeps a window after it is hidden, so finding it is not enough; `Active` tells that it
    // was drawn in the last frame.
    ASSERT_TRUE(tooltip->Active);
    int tooltip_glyphs = 0;
    for (const ImDrawVert& v : tooltip->DrawList->VtxBuffer) {
        // Plain fills sample the atlas's white pixel, so vertices with other texture coordinates
        // belong to glyphs. The check below is a lower bound, which lets extra textured vertices
        // pass.
        tooltip_glyphs += v.uv.x != tooltip->DrawList->_Data->TexUvWhitePixel.x ||
                          v.uv.y != tooltip->DrawList->_Data->TexUvWhitePixel.y;
    }
    EXPECT_GE(tooltip_glyphs / 4, letters);
}

} // namespace

namespace {

TEST(StatusBar, IndicatorsComeFromTheServices) {
    DesktopApp app;
    ServiceIndicators idle = service_indicators(app);
    EXPECT_FALSE(idle.remote_connected);
    EXPECT_TRUE(idle.remote_accounts.empty());
    // `rfind` with position 0 can match only at the start, so this is a prefix test and leaves the
    // rest of the text open.
    EXPECT_EQ(idle.remote_status.rfind("Not connected to ", 0), 0u) << idle.remote_status;
    EXPECT_FALSE(idle.web_url) << "no server runs";

    // A registration problem is what the button tells first.
    app.service.remote_error = "The account service refused the device.";
    EXPECT_EQ(service_indicators(app).remote_status, "The account service refused the device.");
}

} // namespace
