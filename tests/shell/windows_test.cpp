// The two-window shell on an X server of the test's own: a second window beside the main one with
// its own GUI context and the main window's font atlas, each frame drawn in its window's context,
// input reaching the context of the window it came from, the second window fitted to the main
// window's monitor and marked for a dark title bar, and the main window still drawing its text
// after the second one has closed.

#include <memory>
#include <optional>
#include <string>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "own_display.hpp"
#include "shell/windows.hpp"
#include "support/test_support.hpp"
#include "support/x_screen.hpp"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace orlavin::shell {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t main_fill = 0x402020;
constexpr std::uint32_t second_fill = 0x203040;

// Fills the window with `fill` and writes white text at (10, 10), both through the current
// context's background list: the text takes its glyphs from the font atlas's texture.
void paint(std::uint32_t fill, const char* text, ImGuiContext*& seen) {
    seen = ImGui::GetCurrentContext();
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    list->AddRectFilled(ImVec2(0, 0), size,
                        IM_COL32((fill >> 16) & 0xff, (fill >> 8) & 0xff, fill & 0xff, 0xff));
    list->AddText(ImGui::GetFont(), 26.0f, ImVec2(10, 10), IM_COL32_WHITE, text);
}

struct Placed {
    int x = 0, y = 0, width = 0, height = 0;
};

Placed placed(GLFWwindow* window) {
    Placed p;
    glfwGetWindowPos(window, &p.x, &p.y);
    glfwGetWindowSize(window, &p.width, &p.height);
    return p;
}

class TwoWindows : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display_.why_not().empty()) {
            GTEST_SKIP() << display_.why_not();
        }
        windows_ = DesktopWindows::create("Orlavin", {480, 320}, {300, 200});
        ASSERT_TRUE(windows_);
        windows_->show_main();
    }

    // Frames of both windows until X has shown what they drew.
    std::optional<test::Shot> draw_and_capture() {
        for (int i = 0; i < 3; ++i) {
            glfwPollEvents();
            windows_->main_frame([&] { paint(main_fill, "Main window", main_seen_); });
            windows_->second_frame([&] { paint(second_fill, "Second window", second_seen_); });
        }
        glFinish();
        return test::capture_screen(display_.name(), scratch_.path() / "shot.xwd");
    }

    static bool filled(const test::Shot& shot, const Placed& at, std::uint32_t fill) {
        return shot.at(at.x + at.width - 6, at.y + at.height - 6) == test::hex(fill);
    }
    static int text_pixels(const test::Shot& shot, const Placed& at) {
        return shot.bright(at.x + 10, at.y + 10, at.x + 200, at.y + 40);
    }

    test::OwnDisplay display_;
    test::TempDir scratch_;
    std::unique_ptr<DesktopWindows> windows_;
    ImGuiContext* main_seen_ = nullptr;
    ImGuiContext* second_seen_ = nullptr;
};

TEST_F(TwoWindows, EachDrawsInItsOwnContextWithTheSharedAtlasAndTheSecondCloses) {
    if (!test::have_tool("xwd")) {
        GTEST_SKIP() << "xwd is needed (scripts/setup.sh --test installs it)";
    }
    windows_->main_frame([&] { paint(main_fill, "Main window", main_seen_); });
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const ImTextureID font_texture = atlas->TexID;
    ASSERT_NE(font_texture, ImTextureID{}) << "the main backend uploaded the atlas";

    app::SecondWindowOptions options{"Orlavin Settings", {240, 200}, {160, 120}, true};
    ASSERT_TRUE(windows_->open_second(options));
    ASSERT_TRUE(windows_->second_open());
    ImGuiContext* second = windows_->second_context();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, windows_->main_context());
    EXPECT_EQ(ImGui::GetCurrentContext(), windows_->main_context()) << "opening keeps the main";
    ImGui::SetCurrentContext(second);
    EXPECT_EQ(ImGui::GetIO().Fonts, atlas) << "one atlas for both";
    ImGui::SetCurrentContext(windows_->main_context());
    EXPECT_EQ(atlas->TexID, font_texture) << "the second backend keeps the main texture";

    // Fitted to the main window's monitor (the whole 1280x1024 screen, scale 1, zoom 1) and
    // centred on it; no window manager adds a frame.
    const Placed main_at = placed(windows_->main_window());
    const Placed second_at = placed(windows_->second_window());
    EXPECT_EQ(second_at.width, 240);
    EXPECT_EQ(second_at.height, 200);
    EXPECT_EQ(second_at.x, (1280 - 240) / 2);
    EXPECT_EQ(second_at.y, (1024 - 200) / 2);
    EXPECT_TRUE(windows_->open_second(options)) << "asked again, the open one comes forward";
    EXPECT_EQ(windows_->second_context(), second);

    std::optional<test::Shot> shot = draw_and_capture();
    ASSERT_TRUE(shot);
    shot->save(std::filesystem::path(ORLAVIN_BINARY_DIR) / "screenshots" / "two_windows.png");
    EXPECT_EQ(main_seen_, windows_->main_context());
    EXPECT_EQ(second_seen_, second);
    EXPECT_TRUE(filled(*shot, main_at, main_fill));
    EXPECT_TRUE(filled(*shot, second_at, second_fill));
    EXPECT_GT(text_pixels(*shot, main_at), 40) << "main text from the atlas";
    EXPECT_GT(text_pixels(*shot, second_at), 40) << "second text from the same atlas";

    windows_->close_second();
    EXPECT_FALSE(windows_->second_open());
    EXPECT_EQ(windows_->second_window(), nullptr);
    EXPECT_EQ(atlas->TexID, font_texture) << "closing leaves the main window's texture";
    shot = draw_and_capture();
    ASSERT_TRUE(shot);
    EXPECT_GT(text_pixels(*shot, main_at), 40) << "the main window still draws its text";
    EXPECT_FALSE(filled(*shot, second_at, second_fill)) << "the second window is gone";

    // Opened again, it is a new window with a new context.
    ASSERT_TRUE(windows_->open_second(options));
    shot = draw_and_capture();
    ASSERT_TRUE(shot);
    EXPECT_TRUE(filled(*shot, placed(windows_->second_window()), second_fill));
}

TEST_F(TwoWindows, ClosedFromInsideItsOwnFrameItGoesWhenTheFrameEnds) {
    ASSERT_TRUE(windows_->open_second({"Orlavin Settings", {200, 150}, {100, 80}, false}));
    windows_->second_frame([&] {
        ImGui::Text("closing");
        windows_->close_second();
        EXPECT_FALSE(windows_->second_open());
        EXPECT_NE(windows_->second_window(), nullptr) << "its context is still drawing";
    });
    EXPECT_EQ(windows_->second_window(), nullptr);
    EXPECT_EQ(ImGui::GetCurrentContext(), windows_->main_context());
    bool drawn = false;
    windows_->second_frame([&] { drawn = true; });
    EXPECT_FALSE(drawn) << "a closed window draws nothing";
    windows_->main_frame([&] { ImGui::Text("still here"); });
}

TEST_F(TwoWindows, InputReachesTheContextOfTheWindowItCameFrom) {
    ASSERT_TRUE(windows_->open_second({"Orlavin Settings", {200, 150}, {100, 80}, true}));
    GLFWwindow* second = windows_->second_window();
    // The shell's own character callback, as GLFW would call it for a key typed there.
    GLFWcharfun routed = glfwSetCharCallback(second, nullptr);
    glfwSetCharCallback(second, routed);
    ASSERT_NE(routed, nullptr);
    routed(second, 'x');
    EXPECT_EQ(ImGui::GetCurrentContext(), windows_->main_context()) << "put back afterwards";
    EXPECT_EQ(ImGui::GetIO().InputQueueCharacters.Size, 0) << "not in the main window";
    ImGui::SetCurrentContext(windows_->second_context());
    ASSERT_EQ(ImGui::GetIO().InputQueueCharacters.Size, 1);
    EXPECT_EQ(ImGui::GetIO().InputQueueCharacters[0], 'x');
    ImGui::SetCurrentContext(windows_->main_context());

    // A real click on the second window is seen by its frame only.
    if (!test::have_tool("xdotool")) {
        GTEST_SKIP() << "xdotool is needed for the click (scripts/setup.sh --test installs it)";
    }
    const Placed at = placed(second);
    const test::TempDir out;
    ASSERT_EQ(test::run_tool({"xdotool", "mousemove", std::to_string(at.x + 50),
                              std::to_string(at.y + 50), "click", "1"},
                             display_.name(), out.path() / "xdotool.out"),
              0);
    bool main_clicked = false;
    bool second_clicked = false;
    EXPECT_TRUE(test::wait_until(
        [&] {
            glfwPollEvents();
            windows_->main_frame([&] { main_clicked |= ImGui::IsMouseClicked(0); });
            windows_->second_frame([&] { second_clicked |= ImGui::IsMouseClicked(0); });
            return second_clicked;
        },
        5s));
    EXPECT_FALSE(main_clicked);
}

TEST_F(TwoWindows, TheSecondWindowAsksForTheDarkTitleBar) {
    if (!test::have_tool("xprop")) {
        GTEST_SKIP() << "xprop is needed (scripts/setup.sh --test installs it)";
    }
    const test::TempDir out;
    auto variant = [&] {
        const unsigned long id = glfwGetX11Window(windows_->second_window());
        test::run_tool({"xprop", "-id", std::to_string(id), "_GTK_THEME_VARIANT"}, display_.name(),
                       out.path() / "xprop.out");
        return test::read_file(out.path() / "xprop.out");
    };
    ASSERT_TRUE(windows_->open_second({"Orlavin Settings", {200, 150}, {100, 80}, true}));
    EXPECT_NE(variant().find("= \"dark\""), std::string::npos) << variant();
    windows_->close_second();
    ASSERT_TRUE(windows_->open_second({"Plain", {200, 150}, {100, 80}, false}));
    EXPECT_EQ(variant().find("\"dark\""), std::string::npos) << variant();
}

} // namespace
} // namespace orlavin::shell
