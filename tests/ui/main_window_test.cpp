/*
 * Checks the main window from its small rules up to whole frames. The first tests call the helpers
 * for sizes, button states, texts and reports directly on an app state. The later ones draw the
 * complete window, feed it keys, and read the outcome from the app state or from ImGui's internal
 * window list and focus. The file chooser is scripted: it stays open until the test calls
 * finish(), and the answer is picked up in a later step, as with a real chooser that does not
 * block.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/desktop_app.hpp"
#include "app/report_files.hpp"
#include "imgui_harness.hpp"
#include "support/test_context.hpp"
#include "support/test_support.hpp"
#include "ui/main_window.hpp"
#include "ui/widgets.hpp"

namespace {

using namespace orlavin::ui;
using orlavin::app::DesktopApp;
using orlavin::run::Operation;
using orlavin::run::RunEvent;
using orlavin::test::ImGuiHarness;
using orlavin::test::TestContext;

// A file chooser that remembers what it was asked and finishes, when the test says so, with a
// prepared answer.
class ScriptedDialogs : public orlavin::platform::FileDialogs {
public:
    bool open_file(const orlavin::platform::OpenFileOptions& options) override {
        // A second request is refused while one is open, and `asked` keeps the options of the
        // first.
        if (open) {
            return false;
        }
        asked = options;
        open = true;
        return true;
    }
    bool showing() const override { return open; }
    std::optional<orlavin::platform::FileChoice> take_choice() override {
        // Gives nothing both before a request and while the user is still choosing, so callers can
        // ask on each frame.
        if (!open || !finished) {
            return std::nullopt;
        }
        // Both flags are cleared with the answer, so it is handed out once and the next request
        // can open.
        open = false;
        finished = false;
        return orlavin::platform::FileChoice{asked->purpose, answer};
    }
    // The user is done: the answer is there for the next take_choice().
    void finish(std::optional<std::filesystem::path> path) {
        // An empty path stands for a cancelled chooser.
        answer = std::move(path);
        finished = true;
    }
    std::optional<std::filesystem::path> answer;
    std::optional<orlavin::platform::OpenFileOptions> asked;
    bool open = false;
    bool finished = false;
};

// Marks a run of `operation` active, as start_run leaves it.
void pretend_running(DesktopApp& app, Operation operation) {
    // No engine runs behind this: the sender is dropped when the function returns, and only the
    // state a running test would leave is set.
    auto [sender, receiver] = orlavin::platform::make_channel<RunEvent>();
    app.current_run.emplace(std::move(receiver));
    app.last_operation = operation;
    // A flag left set would turn the button into "Stopping…" instead of "Stop".
    app.stop_flag->store(false);
}

// The limit itself is not compact: 759 is, 760 is not.
TEST(PanelMetrics, CompactBelow760Points) {
    EXPECT_TRUE(panel_metrics(759.0f).compact);
    EXPECT_FALSE(panel_metrics(760.0f).compact);
    const PanelMetrics compact = panel_metrics(500.0f);
    EXPECT_EQ(compact.margin_x, 12.0f);
    EXPECT_EQ(compact.margin_y, 10.0f);
    EXPECT_EQ(compact.gap, 8.0f);
    EXPECT_EQ(compact.button_height, 30.0f);
    EXPECT_EQ(compact.status_reserve, 10.0f);
}

TEST(ColumnWidths, LeftIsTheSmallerHalfOnWholePixels) {
    struct Case {
        float inner, ppp, left, right;
    };
    // The numbers fit a gap of 12 points. 1063 leaves 1051, half of which is 525.5; at one pixel
    // per point the left column is cut to 525 and the right gets 526. At 1.5 pixels per point the
    // half is 788.25 pixels, cut to 788, which is 525.33 points. A width of 10 is less than the
    // gap and gives zero, not a negative width.
    const std::vector<Case> cases{
        {1064.0f, 1.0f, 526.0f, 526.0f},
        {1063.0f, 1.0f, 525.0f, 526.0f},
        {1063.0f, 1.5f, 525.333333f, 525.666667f},
        {10.0f, 1.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const ColumnWidths widths = column_widths(c.inner, c.ppp);
        EXPECT_NEAR(widths.left, c.left, 1e-4) << c.inner << " at " << c.ppp;
        EXPECT_NEAR(widths.right, c.right, 1e-4) << c.inner << " at " << c.ppp;
    }
}

TEST(RunButtons, StatesFollowTheRun) {
    DesktopApp app;
    for (Operation op : {Operation::Trace, Operation::Ping, Operation::Nat}) {
        const RunButtonState idle = run_button_state(app, op);
        EXPECT_TRUE(idle.enabled);
        EXPECT_EQ(idle.fill, 0x238636u);
    }
    EXPECT_EQ(run_button_state(app, Operation::Nat).text, "Start NAT Test");

    // While one operation runs, the others keep their text and green fill and are only disabled.
    pretend_running(app, Operation::Ping);
    const RunButtonState trace = run_button_state(app, Operation::Trace);
    EXPECT_EQ(trace.text, "Start Trace");
    EXPECT_EQ(trace.fill, 0x238636u);
    EXPECT_FALSE(trace.enabled);
    EXPECT_FALSE(run_button_state(app, Operation::Nat).enabled);
    const RunButtonState ping = run_button_state(app, Operation::Ping);
    EXPECT_EQ(ping.text, "Stop Ping");
    EXPECT_EQ(ping.fill, 0xb83232u);
    EXPECT_TRUE(ping.enabled);

    // The stop has been asked for but the run has not ended, so its button stays red and cannot be
    // pressed again.
    app.stop_flag->store(true);
    const RunButtonState stopping = run_button_state(app, Operation::Ping);
    EXPECT_EQ(stopping.text, "Stopping\xE2\x80\xA6");
    EXPECT_EQ(stopping.fill, 0xb83232u);
    EXPECT_FALSE(stopping.enabled);
}

// The whole main window drawn into the harness, with a scripted chooser.
struct Window {
    ImGuiHarness ui;
    DesktopApp app;
    std::shared_ptr<TestContext> ctx = std::make_shared<TestContext>();
    ScriptedDialogs dialogs;

    explicit Window(ImVec2 size = ImVec2(1100, 840)) : ui(size) { ctx->drawable = true; }
    // Does not use the harness's frame(), because draw_main_window makes its own window.
    // continue_tabbing_from_focus has to come before NewFrame, which is where ImGui handles the
    // Tab key.
    void frame() {
        continue_tabbing_from_focus();
        ImGui::NewFrame();
        draw_main_window(app, ctx, dialogs);
        ImGui::Render();
    }
    // The centre of the last frame's item of `label` in the main window, by its identity.
    ImVec2 centre_of(ImVec2 min, ImVec2 max) {
        return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
    }
};

// ImGui builds a child's full name from its parent's name, its own and an id, so only a part is
// compared. Children left over from earlier frames are not Active and are passed over.
ImGuiWindow* child_named(std::string_view part) {
    for (ImGuiWindow* window : GImGui->Windows) {
        if ((window->Flags & ImGuiWindowFlags_ChildWindow) && window->Active &&
            std::string_view(window->Name).find(part) != std::string_view::npos) {
            return window;
        }
    }
    return nullptr;
}

TEST(MainWindow, CopyOutputNeedsARunAndStopsAt16MiB) {
    DesktopApp app;
    auto none = report_for_clipboard(app);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Run a test first.");

    auto storage = orlavin::app::open_report_storage();
    ASSERT_TRUE(storage) << storage.error();
    app.report_storage.emplace(std::move(*storage));
    app.last_operation = Operation::Ping;
    // A ping report is lane 0, "\n", lane 1, "\n", lane 2.
    orlavin::app::append_output_line(app, 0, std::string(clipboard_report_limit - 3, 'a'));
    orlavin::app::append_output_line(app, 1, "\xff");
    auto exact = report_for_clipboard(app);
    ASSERT_TRUE(exact) << exact.error();
    // The limit counts the raw report: replacing the bad byte by three makes the text 2 bytes
    // longer than the limit, and it is still accepted.
    EXPECT_EQ(exact->size(), clipboard_report_limit - 1 + 3) << "the bad byte became U+FFFD";
    EXPECT_EQ(exact->substr(exact->size() - 5), "\n\xEF\xBF\xBD\n");

    // One more byte takes the raw report to limit + 1, which is refused.
    orlavin::app::append_output_line(app, 2, "b");
    auto over = report_for_clipboard(app);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "The report is too large to copy. Use the saved report file.");
}

TEST(MainWindow, OutputFolderErrorsAreTold) {
    const auto empty = open_folder_in_explorer("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "cannot make an empty path absolute");

    orlavin::test::TempDir dir;
    { std::ofstream(dir.path() / "file") << "x"; }
    // The parent is a plain file, so the folder cannot be created; on Linux that is error 20, "not
    // a directory".
    const auto under_file = open_folder_in_explorer(dir.path() / "file" / "reports");
    ASSERT_FALSE(under_file);
    EXPECT_NE(under_file.error().find("(os error 20)"), std::string::npos) << under_file.error();

    // A machine without xdg-utils: the message says what is missing, not "os error 2".
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.path() / "no-tools").c_str(), 1);
    const auto no_opener = open_folder_in_explorer(dir.path() / "reports");
    // Restored before the first ASSERT, which would leave the test early and keep the wrong PATH
    // for the tests after it.
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_FALSE(no_opener);
    EXPECT_EQ(no_opener.error(), "Cannot open it: the desktop opener xdg-open is not installed (it "
                                 "comes in the xdg-utils package).");
    // The folder is made before the opener is looked for, so it exists although opening failed.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "reports"));
}

TEST(MainWindow, LaneViewShowsTheLast40000BytesFromACharacter) {
    DesktopApp app;
    app.lane_logs[2] = "x" + std::string(40'000, 'a');
    EXPECT_EQ(lane_view_text(app, 2).size(), 40'000u);
    app.lane_logs[2] = "xx\xC3\xA9" + std::string(39'999, 'a'); // é straddles the cut
    // The text has 40003 bytes, so the last 40000 begin at index 3, the second byte of é. The
    // start moves on to index 4, which leaves 39999 bytes.
    EXPECT_EQ(lane_view_text(app, 2), std::string(39'999, 'a'));
    app.lane_logs[2] = "gateway\n";

    app.last_operation = Operation::Ping;
    app.lane_logs[1] = "all hosts\n";
    app.selected_ping_host = "192.0.2.9";
    // Without a log for the selected host the view falls back to the whole lane and is not left
    // empty.
    EXPECT_EQ(lane_view_text(app, 1), "all hosts\n") << "the selected host has no log yet";
    app.ping_logs["192.0.2.9"] = "one host\n";
    EXPECT_EQ(lane_view_text(app, 1), "one host\n");
    EXPECT_EQ(lane_view_text(app, 2), app.lane_logs[2]) << "only the left pane follows the host";
}

TEST(MainWindow, PaneTitlesByOperation) {
    DesktopApp app;
    const std::vector<std::tuple<Operation, const char*, const char*>> table{
        {Operation::Trace, "ICMP Trace Route", "TCP Trace Route"},
        {Operation::Ping, "Ping", "Gateway Ping"},
        {Operation::Nat, "STUN Test Output", "NAT Test Summary"},
    };
    for (const auto& [op, left, right] : table) {
        app.last_operation = op;
        EXPECT_EQ(pane_title_text(app, 1), left);
        EXPECT_EQ(pane_title_text(app, 2), right);
    }
}

TEST(MainWindow, PanesStayAlignedAndViewsKeepTheirMinimum) {
    struct Case {
        ImVec2 size;
        std::size_t hosts;
    };
    for (const Case& c :
         {Case{ImVec2(1100, 840), 2}, Case{ImVec2(900, 540), 0}, Case{ImVec2(900, 300), 0}}) {
        Window w(c.size);
        w.app.last_operation = Operation::Ping;
        // Only the tall case has ping hosts, so the alignment is checked both with and without
        // them.
        for (std::size_t i = 0; i < c.hosts; ++i) {
            w.app.ping_logs["192.0.2." + std::to_string(i + 1)] = "Reply\n";
        }
        w.frame();
        // ImGui lays out with sizes measured in the frame before, so the second frame is the one
        // to check.
        w.frame();
        ImGuiWindow* left = child_named("lane-1");
        ImGuiWindow* right = child_named("lane-2");
        ImGuiWindow* info = child_named("lane-0");
        ASSERT_TRUE(left && right && info);
        EXPECT_EQ(left->Pos.y, right->Pos.y) << c.size.y;
        EXPECT_EQ(left->Size.y, right->Size.y) << c.size.y;
        // Holds even in the window 300 points high, where the cards leave hardly any room.
        EXPECT_GE(left->Size.y, 32.0f) << c.size.y;
        EXPECT_GE(info->Size.y, 32.0f) << c.size.y;
        // 31 points in the wide window and 25 in the narrower ones: margin, a frame line of 1 and
        // 12 of padding. The narrower windows are also the ones below 760 points high, where the
        // compact margin of 12 applies instead of 18.
        EXPECT_EQ(left->Pos.x, c.size.x < 1000 ? 12.0f + 1 + 12 + 8 - 8 : 18.0f + 1 + 12)
            << "views start inside the card frame";
        if (c.size.y >= 760) {
            // The panes end where the status bar's reserve begins: 36 + 16 above the margin.
            const float pane_bottom = left->Pos.y + left->Size.y + 6 + 24 + 12 + 1;
            // At a height of 840 the panes end at 772; the view itself ends 43 points higher,
            // which the sum above adds back.
            EXPECT_NEAR(pane_bottom, c.size.y - 16 - 36 - 16, 0.5f);
        }
    }
}

TEST(InputCards, TcpToggleNeedsTheCaptureDriver) {
    for (const bool driver : {false, true}) {
        DesktopApp app;
        app.service.npcap_installed = driver;
        app.enable_tracetcp = true; // just switched on by the toggle
        // The second argument is the toggle's value before this frame, so false here with the
        // toggle now on means it was just switched on. Without the driver it goes off again and
        // the install dialog is asked for.
        apply_capture_driver_rule(app, false);
        EXPECT_EQ(app.enable_tracetcp, driver);
        EXPECT_EQ(app.service.npcap_dialog_open, !driver);
    }
    DesktopApp app;
    app.enable_tracetcp = true;
    apply_capture_driver_rule(app, true);
    EXPECT_TRUE(app.enable_tracetcp) << "only the switch from off to on is checked";
    EXPECT_FALSE(app.service.npcap_dialog_open);
}

TEST(InputCards, NarrowColumnPutsThePortOnItsOwnRow) {
    ImGuiHarness ui;
    DesktopApp app;
    ScriptedDialogs dialogs;
    const auto column_height = [&](float width) {
        float height = 0.0f;
        ui.frame([&] {
            // The cards are wrapped in a column so that they count as one item.
            const Column column = begin_column(width);
            input_cards_ui(app, dialogs, false, 34.0f, width);
            end_column(column);
            // Reads the size of the last item, so it has to follow end_column directly.
            height = ImGui::GetItemRectSize().y;
        });
        return height;
    };
    // Narrow: the toggle row (28), 3 points, then the port row (30); wide: one row of 30.
    EXPECT_EQ(column_height(499.0f) - column_height(500.0f), 28.0f + 3.0f);
}

TEST(InputCards, ImportAsksForAReportAndCancelChangesNothing) {
    DesktopApp app;
    ScriptedDialogs dialogs;
    app.main_status = "before";
    import_report(dialogs, "/home/user/Documents/Orlavin");
    // Called while the chooser is still open, when there is no answer yet, so it must leave
    // everything alone.
    apply_file_choice(app, dialogs);
    dialogs.finish(std::nullopt);
    apply_file_choice(app, dialogs);
    ASSERT_TRUE(dialogs.asked);
    EXPECT_EQ(dialogs.asked->title, "Import IPs / URLs from a previous report");
    ASSERT_EQ(dialogs.asked->filters.size(), 2u);
    EXPECT_EQ(dialogs.asked->filters[0].name, "Orlavin text reports");
    EXPECT_EQ(dialogs.asked->filters[0].pattern, "*.txt");
    EXPECT_EQ(dialogs.asked->filters[1].name, "All files");
    EXPECT_EQ(dialogs.asked->filters[1].pattern, "*.*");
    EXPECT_EQ(dialogs.asked->folder, "/home/user/Documents/Orlavin")
        << "opens in the report folder";
    EXPECT_EQ(app.main_status, "before") << "cancel";

    orlavin::test::TempDir dir;
    // Works only because the cancelled answer was taken above, which closed the first chooser.
    import_report(dialogs, dir.path());
    dialogs.finish(dir.path() / "missing.txt");
    apply_file_choice(app, dialogs);
    // The error's wording is not fixed here; it is enough that the status is neither the old one
    // nor the success message.
    EXPECT_NE(app.main_status, "before") << "an unreadable file's error replaces the status";
    EXPECT_NE(app.main_status, "Report settings imported.");
}

TEST(InputCards, TheWindowKeepsDrawingWhileTheChooserIsOpenAndTheAnswerImportsOnAFrame) {
    Window window;
    window.app.destinations_text = "typed.example";
    window.app.main_status = "before";
    import_report(window.dialogs, window.app.output_folder);
    EXPECT_FALSE(window.dialogs.open_file({})) << "one chooser at a time";
    for (int i = 0; i < 3; ++i) {
        window.frame();
    }
    // Input meant for the chooser does not reach the window behind it.
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    const bool public_info = window.app.public_info;
    for (int i = 0; i < 3; ++i) {
        window.ui.key(ImGuiKey_Tab, true);
        window.frame();
        window.ui.key(ImGuiKey_Tab, false);
        window.frame();
    }
    // Space would flip a focused toggle; `public_info` is compared below to see that it did not.
    window.ui.key(ImGuiKey_Space, true);
    window.frame();
    window.ui.key(ImGuiKey_Space, false);
    window.frame();
    EXPECT_EQ(window.app.public_info, public_info);
    EXPECT_EQ(GImGui->ActiveId, 0u) << "no field took the keys";
    EXPECT_EQ(window.app.destinations_text, "typed.example") << "nothing changes until chosen";
    EXPECT_EQ(window.app.main_status, "before");

    window.dialogs.finish(orlavin::test::fixture("reports/ping.txt"));
    // The test does not call apply_file_choice here: drawing the window has to take the answer by
    // itself.
    window.frame();
    EXPECT_EQ(window.app.main_status, "Report settings imported.");
    EXPECT_NE(window.app.destinations_text, "typed.example");
    EXPECT_FALSE(window.dialogs.open) << "the answer was taken";
}

} // namespace

// The keyboard focus's item, named by the label it was made with in the main window.
std::string focused_label(const std::vector<std::string>& labels) {
    // Recomputes the id that ImGui gives an item made directly in the window. From "###" on the
    // hash starts afresh, so "Start Trace###run-trace" has the same id whatever the text before it
    // says. The last two results tell no focus at all from focus on an item outside `labels`.
    ImGuiWindow* main = ImGui::FindWindowByName("##orlavin-main");
    for (const std::string& label : labels) {
        if (main != nullptr && GImGui->NavId == ImHashStr(label.c_str(), 0, main->ID)) {
            return label;
        }
    }
    return GImGui->NavId == 0 ? "(nothing)" : "(another item)";
}

TEST(MainWindow, TabVisitsEveryControlInReadingOrderAndSpaceAndEnterPressThem) {
    Window w;
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    orlavin::test::TempDir dir;
    // Points into a temporary directory, so the run started at the end leaves its files there.
    w.app.output_folder = (dir.path() / "reports").string();
    w.app.destinations_text = "127.0.0.1";
    w.app.service.npcap_installed = true; // the TCP toggle may go on
    w.app.enable_tracetcp = true;         // and the port field is live
    // The run that Enter starts goes to a scripted engine that ends at once.
    w.ctx->engine = [](orlavin::run::RunConfig, orlavin::run::EventSender,
                       const orlavin::run::StopFlag&) {
    };
    const std::vector<std::string> order = {
        "##destinations",        "Import",
        "Public IP Info",        "LAN Network Info",
        "Include DNS Lookup",    "Trace All DNS Lookup IPs",
        "ICMP Trace Route",      "TCP Trace Route",
        "##tcp-ports",           "Start Trace###run-trace",
        "Start Ping###run-ping", "Start NAT Test###run-nat",
        "Output Folder",         "Copy Output",
    };
    // ImGui reacts when a key goes down, so it must be seen released in a frame of its own before
    // the same key can count again.
    const auto press = [&](ImGuiKey key) {
        w.ui.key(key, true);
        w.frame();
        w.ui.key(key, false);
        w.frame();
    };
    w.frame();
    w.frame();
    // From nothing focused, through the controls of the main area in reading order; the
    // status bar's come after them, and then the first control again.
    std::vector<std::string> visited;
    for (std::size_t i = 0; i < order.size(); ++i) {
        press(ImGuiKey_Tab);
        visited.push_back(focused_label(order));
    }
    EXPECT_EQ(visited, order);
    int more = 0;
    do {
        // Steps through the status bar's controls, whose number is not fixed here; the counter
        // ends the loop if the focus never comes round.
        press(ImGuiKey_Tab);
    } while (focused_label(order) != order.front() && ++more < 10);
    EXPECT_EQ(focused_label(order), order.front()) << "Tab wraps round to the first control";

    // Shift+Tab goes back the same way.
    while (focused_label(order) != "Copy Output" && ++more < 40) {
        press(ImGuiKey_Tab);
    }
    w.ui.shift(true);
    std::vector<std::string> back;
    for (int i = 0; i < 3; ++i) {
        press(ImGuiKey_Tab);
        back.push_back(focused_label(order));
    }
    w.ui.shift(false);
    // The focus stood on "Copy Output", so three steps back give the three controls before it, the
    // nearest first.
    EXPECT_EQ(back, (std::vector<std::string>{"Output Folder", "Start NAT Test###run-nat",
                                              "Start Ping###run-ping"}));

    // Space flips the focused toggle and Enter does too; neither reaches a field.
    while (focused_label(order) != "Public IP Info") {
        press(ImGuiKey_Tab);
    }
    const bool before = w.app.public_info;
    press(ImGuiKey_Space);
    EXPECT_NE(w.app.public_info, before);
    // Enter flips the toggle a second time, so it is back at its first value.
    press(ImGuiKey_Enter);
    EXPECT_EQ(w.app.public_info, before);
    EXPECT_EQ(w.app.destinations_text, "127.0.0.1");

    // Enter on "Start Trace" starts a trace run.
    while (focused_label(order) != "Start Trace###run-trace") {
        press(ImGuiKey_Tab);
    }
    // Rules out that one of the key presses before this has already started a run.
    ASSERT_FALSE(w.app.run_active());
    press(ImGuiKey_Enter);
    EXPECT_TRUE(w.app.run_active());
    EXPECT_EQ(w.app.last_operation, Operation::Trace);
}

TEST(MainWindow, EscapeLeavesAFieldAndKeepsWhatWasTyped) {
    Window w;
    // Keyboard navigation lets Tab reach the field without the mouse.
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    w.app.destinations_text = "example.com";
    w.frame();
    w.frame();
    w.ui.key(ImGuiKey_Tab, true);
    w.frame();
    w.ui.key(ImGuiKey_Tab, false);
    w.frame();
    ImGuiWindow* main = ImGui::FindWindowByName("##orlavin-main");
    ASSERT_NE(main, nullptr);
    // The same id calculation as in focused_label, so the check can name the field exactly.
    const ImGuiID field = ImHashStr("##destinations", 0, main->ID);
    ASSERT_EQ(GImGui->ActiveId, field) << "Tab entered the destinations field";
    // Queues the characters; the field receives them in the next frame.
    ImGui::GetIO().AddInputCharactersUTF8("10.0.0.1,");
    w.frame();
    // Read back from the app and not written out, so it does not matter whether the typing
    // replaced the old text or was added to it.
    const std::string typed = w.app.destinations_text;
    ASSERT_NE(typed, "example.com");
    w.ui.key(ImGuiKey_Escape, true);
    w.frame();
    w.ui.key(ImGuiKey_Escape, false);
    w.frame();
    EXPECT_NE(GImGui->ActiveId, field) << "Escape left the field";
    EXPECT_EQ(w.app.destinations_text, typed) << "the toolkit would have put back the old text";
}
