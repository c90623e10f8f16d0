// Frames that would draw what is on screen already are neither rendered nor swapped: the draw
// record's comparison of the toolkit's draw data, and the real program under Xvfb, whose frame
// lines (ORLAVIN_FRAME_STATS) show a pointer moving over the panel's margin drawing frames
// without rendering them, while a hovered button, an expose and a resize render.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include "shell/draw_record.hpp"
#include "support/frame_stats.hpp"
#include "support/netns.hpp"
#include "support/program_window.hpp"
#include "support/test_support.hpp"
#include "support/x_screen.hpp"
#include "support/xvfb.hpp"
#include "x_cover.hpp"

namespace orlavin::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A toolkit context with a built font atlas and no renderer.
class Toolkit : public ::testing::Test {
protected:
    // The fixture makes a fresh context per test, so no window state or draw data carries over
    // from one test to another. The display is as large as the window that `frame` draws.
    Toolkit() : context_(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        // A null name keeps ImGui from reading or writing its layout file, so an earlier run
        // cannot move windows in this one.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(400, 300);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // Asking for the pixels is what builds the atlas; the pixels themselves are not used. With
        // no renderer to do it, NewFrame would assert on an atlas that was never built.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~Toolkit() override { ImGui::DestroyContext(context_); }

    // One frame of a window with `text` and a button, through `tweak` just before Render.
    const ImDrawData& frame(
        const std::string& text, const std::function<void()>& tweak = [] {}) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted(text.c_str());
        ImGui::Button("Start Trace");
        // Runs while "w" is the current window, so GetWindowDrawList in a tweak is this window's
        // list, and what the tweak adds comes after the text and the first button.
        tweak();
        ImGui::End();
        ImGui::Render();
        // The draw data belongs to the context and holds only until the next NewFrame, so each
        // result is handed to a record at once and never kept across two calls.
        return *ImGui::GetDrawData();
    }

private:
    ImGuiContext* context_;
};

TEST_F(Toolkit, TheSameDrawDataIsSeenAgainAndEveryChangeRenders) {
    DrawRecord record;
    EXPECT_FALSE(record.same_as_last(frame("text"), 1)) << "nothing was shown yet";
    EXPECT_TRUE(record.same_as_last(frame("text"), 1));
    EXPECT_TRUE(record.same_as_last(frame("text"), 1));

    // One way for a frame to differ from the last one shown. `differs` draws that frame itself and
    // returns true when the record did not take it for the same picture.
    struct Change {
        const char* what;
        std::function<bool(DrawRecord&)> differs;
        bool new_picture = true; // the changed frame's picture is the record afterwards
    };
    const std::vector<Change> changes{
        {"other text",
         [&](DrawRecord& r) {
             return !r.same_as_last(frame("texts"), 1);
         }},
        {"a texture uploaded",
         [&](DrawRecord& r) {
             // The triangles are the same as before; only the number passed beside the draw data
             // goes from 1 to 2, and that alone has to count as a change.
             return !r.same_as_last(frame("text"), 2);
         }},
        {"another texture id",
         [&](DrawRecord& r) {
             return !r.same_as_last(frame("text",
                                          [] {
                                              // The id 7 names no real texture. Nothing here
                                              // renders, so it is only carried along in the draw
                                              // data as a value to compare.
                                              ImGui::GetWindowDrawList()->AddImage(
                                                  reinterpret_cast<ImTextureID>(7),
                                                  ImVec2(300, 200), ImVec2(316, 216));
                                          }),
                                    1);
         }},
        {"another clip rectangle",
         [&](DrawRecord& r) {
             return !r.same_as_last(frame("text",
                                          [] {
                                              ImGui::PushClipRect(ImVec2(0, 0), ImVec2(200, 150),
                                                                  true);
                                              ImGui::PopClipRect();
                                              ImGui::GetWindowDrawList()->PushClipRect(
                                                  ImVec2(0, 0), ImVec2(399, 299), true);
                                              // The rectangle is drawn between push and pop
                                              // because a clip rectangle reaches the draw data
                                              // only with a command that has triangles under it.
                                              ImGui::GetWindowDrawList()->AddRectFilled(
                                                  ImVec2(10, 250), ImVec2(20, 260), IM_COL32_WHITE);
                                              ImGui::GetWindowDrawList()->PopClipRect();
                                          }),
                                    1);
         }},
        {"a larger window",
         [&](DrawRecord& r) {
             // The window stays 400 wide, so only the display differs. The size is put back before
             // returning because the context is shared: the caller's next frame must be the plain
             // one again.
             ImGui::GetIO().DisplaySize = ImVec2(401, 300);
             const bool differs = !r.same_as_last(frame("text"), 1);
             ImGui::GetIO().DisplaySize = ImVec2(400, 300);
             return differs;
         }},
        {"another pixel scale",
         [&](DrawRecord& r) {
             ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
             const bool differs = !r.same_as_last(frame("text"), 1);
             ImGui::GetIO().DisplayFramebufferScale = ImVec2(1, 1);
             return differs;
         }},
        {"pixels lost (expose, resize)",
         [&](DrawRecord& r) {
             // The frame after this is the very picture shown before, yet it must render because
             // the record was told to forget. It then becomes the record, so the plain frame that
             // follows matches, which is why this case alone has `new_picture` false.
             r.forget();
             return !r.same_as_last(frame("text"), 1);
         },
         false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // Each case gets its own record, primed with one frame and shown to be steady with a
        // second, so a difference found afterwards comes from the case's change alone.
        DrawRecord r;
        ASSERT_FALSE(r.same_as_last(frame("text"), 1));
        ASSERT_TRUE(r.same_as_last(frame("text"), 1));
        EXPECT_TRUE(change.differs(r));
        // The changed frame is the record now; the one before it differs from it again.
        EXPECT_EQ(r.same_as_last(frame("text"), 1), !change.new_picture);
    }
}

// A change amid unchanged triangles is a part: the bounds of what changed, not the window's.
TEST_F(Toolkit, AChangeAmidTheSameTrianglesIsOnlyItsOwnPart) {
    // Makes a tweak that draws a 16 by 16 square and then a button. The square goes straight into
    // the draw list and takes no layout space, so the button lands in the same spot with or
    // without it, and its triangles are the unchanged ones after the change.
    const auto mark = [](float alpha) {
        return [alpha] {
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(300, 200), ImVec2(316, 216),
                                                      IM_COL32(255, 255, 255, alpha));
            ImGui::Button("After");
        };
    };
    struct Case {
        const char* what;
        std::function<void()> before;
        std::function<void()> after;
    };
    const std::vector<Case> cases{
        {"a mark appears", [] { ImGui::Button("After"); }, mark(255)},
        {"a mark goes", mark(255),
         [] {
             ImGui::Button("After");
         }},
        {"a mark changes colour", mark(255), mark(128)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawRecord record;
        // The first call only primes the record; its answer is of no interest.
        record.change_from_last(frame("text", c.before), 1);
        const DrawChange change = record.change_from_last(frame("text", c.after), 1);
        ASSERT_EQ(change.kind, DrawChange::Kind::Part);
        ASSERT_EQ(change.parts.size(), 1u);
        // The part may be smaller than the square but must lie within 300..316 by 200..216. Bounds
        // that took in the text or a button would start further left or higher and fail here.
        EXPECT_GE(change.parts[0].x0, 300);
        EXPECT_GE(change.parts[0].y0, 200);
        EXPECT_LE(change.parts[0].x1, 316);
        EXPECT_LE(change.parts[0].y1, 216);
    }
    // A window's list that draws nothing is left out of the draw data: its coming and going
    // is a change of its own bounds.
    {
        // Written by each frame that runs the child, and read only after both have run. What
        // precedes the child is the same in both frames, so both store the same position.
        ImVec2 at;
        const auto child = [&at](bool drawn) {
            return [&at, drawn] {
                // The child takes its 40 by 40 of layout whether or not anything is drawn in it,
                // so the button after it does not move.
                ImGui::BeginChild("field", ImVec2(40, 40));
                at = ImGui::GetWindowPos();
                if (drawn) {
                    ImGui::GetWindowDrawList()->AddRectFilled(
                        ImVec2(at.x + 4, at.y + 4), ImVec2(at.x + 6, at.y + 16), IM_COL32_WHITE);
                }
                ImGui::EndChild();
                ImGui::Button("After");
            };
        };
        for (const bool shown : {true, false}) {
            SCOPED_TRACE(shown ? "a list comes" : "a list goes");
            DrawRecord record;
            // The first frame has the opposite state: for "a list comes" the child is empty and
            // then drawn, for "a list goes" drawn and then empty.
            record.change_from_last(frame("text", child(!shown)), 1);
            const DrawChange change = record.change_from_last(frame("text", child(shown)), 1);
            ASSERT_EQ(change.kind, DrawChange::Kind::Part);
            ASSERT_EQ(change.parts.size(), 1u);
            EXPECT_GE(change.parts[0].x0, at.x + 4);
            EXPECT_LE(change.parts[0].x1, at.x + 6);
            EXPECT_LE(change.parts[0].y1, at.y + 16);
        }
    }
    // Whole when the display changes under the same triangles.
    DrawRecord record;
    record.change_from_last(frame("text"), 1);
    ImGui::GetIO().DisplaySize = ImVec2(420, 300);
    EXPECT_EQ(record.change_from_last(frame("text"), 1).kind, DrawChange::Kind::Whole);
    ImGui::GetIO().DisplaySize = ImVec2(400, 300);
}

// Lines of the program's frame file once it has drawn none for a while (up to 20 s).
std::vector<test::FrameLine> quiet_lines(const fs::path& file) {
    std::vector<test::FrameLine> lines = test::read_frame_lines(file);
    auto changed = std::chrono::steady_clock::now();
    // Each growth in the number of lines restarts the 1.5 s of quiet: with the last new line seen
    // at 0.4 s, the wait ends soon after 1.9 s. The result of the wait is ignored, so after 20 s
    // without such a pause the latest lines read are returned as they are.
    test::wait_until(
        [&] {
            std::vector<test::FrameLine> now = test::read_frame_lines(file);
            if (now.size() != lines.size()) {
                lines = std::move(now);
                changed = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - changed > 1500ms;
        },
        20s);
    return lines;
}

TEST(FrameSkip, TheRealWindowSwapsOnlyWhenItsPictureChanges) {
    if (const std::string why = test::program_window_unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const fs::path binary = test::built_program();
    test::XvfbServer screen("1280x1024x24");
    ASSERT_FALSE(screen.display().empty());
    test::NetNamespace netns("frameskip");
    ASSERT_TRUE(netns.ok());
    test::TempDir home;
    const fs::path stats = home.path() / "frames.txt";
    test::ProgramWindow program(binary, screen.display(), home.path(), netns.name(),
                                {"ORLAVIN_FRAME_STATS=" + stats.string()});
    ASSERT_TRUE(program.find_window());
    const auto shot = program.shot_when(
        [](const test::Shot& s) { return !s.boxes(test::hex(0x303030)).empty(); }, 20s);
    ASSERT_TRUE(shot) << "no toolbar button in the window";
    // The box is used as left, top, right, bottom; the hover step below takes its centre from
    // these.
    const auto button = shot->boxes(test::hex(0x303030)).front();
    const fs::path out = home.path() / "xdotool-test.txt";

    // The panel's left margin: nothing there reacts to the pointer.
    const int margin_x = 6;
    const int margin_y = program.height() / 2;
    // Frames from start-up must have ended first, or they would be counted as answers to the
    // pointer.
    std::vector<test::FrameLine> before = quiet_lines(stats);
    for (int i = 0; i < 6; ++i) {
        // x runs 6, 7, 8, 6, 7, 8 while y grows by one, so each of the six moves goes to a new
        // position.
        program.move_to(margin_x + i % 3, margin_y + i);
        std::this_thread::sleep_for(50ms);
    }
    std::vector<test::FrameLine> after = quiet_lines(stats);
    EXPECT_GT(after.size(), before.size()) << "the pointer's moves drew no frame";
    // `before.size()` is the index of the first line written after the moves, so only the frames
    // they caused are looked at.
    EXPECT_EQ(test::rendered_since(after, before.size()), 0)
        << "frames that drew the same picture were rendered";
    const std::optional<test::Shot> resting = program.shot();
    ASSERT_TRUE(resting);

    struct Step {
        const char* what;
        std::function<void()> act;
    };
    // The order matters: the pointer can only leave the button, and so change the picture back,
    // once the step before has put it there.
    const std::vector<Step> steps{
        {"the pointer over a button",
         [&] {
             program.move_to((button[0] + button[2]) / 2, (button[1] + button[3]) / 2);
         }},
        {"the pointer back on the margin",
         [&] {
             program.move_to(margin_x, margin_y);
         }},
        {"an expose",
         [&] {
             // A strip 60 high over the window's full width, from its top left corner. A failed
             // assertion in here leaves only this function, and the loop below goes on to its own
             // check.
             ASSERT_TRUE(test::cover_for_a_moment(screen.display(), program.main_window().x,
                                                  program.main_window().y, program.width(), 60));
         }},
        {"a resize",
         [&] {
             test::run_tool({"xdotool", "windowsize", program.main_window().id,
                             std::to_string(program.width() + 40),
                             std::to_string(program.height())},
                            screen.display(), out);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The last step's lines become the new starting point, so a render from an earlier step
        // cannot satisfy this one.
        before = after;
        step.act();
        after = quiet_lines(stats);
        // At least one, not exactly one: how many frames a step leads to is left open.
        EXPECT_GE(test::rendered_since(after, before.size()), 1);
    }
    EXPECT_EQ(program.terminate(20s), 0);
}

} // namespace
} // namespace orlavin::shell
