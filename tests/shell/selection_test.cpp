// The X selections as other programs see them: a text far larger than one X request, offered on
// the clipboard, is pasted whole by xclip; a selection offered as PRIMARY is read back from it;
// and an X protocol error, even on a connection whose library asked for Xlib's default handler
// (which ends the process), is reported and the program goes on.

#include <atomic>
#include <future>
#include <thread>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "own_display.hpp"
#include "platform/gtk/glib_loop.hpp"
#include "platform/gtk/selection.hpp"
#include "support/test_support.hpp"

// Last: Xlib defines macros (None, Status) that clash with names above.
#include <X11/Xlib.h>

namespace orlavin::platform {
namespace {

// What `xclip -o` reads from `selection` on the test's display; nullopt when it fails. It
// gives up after 20 seconds, so a selection nobody serves fails the test instead of hanging.
std::optional<std::string> paste(const std::string& selection, const std::string& display) {
    test::TempDir dir;
    const auto out = dir.path() / "pasted";
    const int status =
        test::run_tool({"timeout", "20", "xclip", "-o", "-selection", selection}, display, out);
    if (status != 0) {
        return std::nullopt;
    }
    return test::read_file(out);
}

// Returns once the loop thread has run what was posted before: the offer has been made.
void settle(GlibLoop& loop) {
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    loop.post([&ran] { ran.set_value(); });
    done.wait();
}

// A text of `size` bytes that shows a lost, repeated or reordered chunk: numbered lines, and
// non-ASCII letters that a Latin-1 transfer would change.
std::string numbered_text(std::size_t size) {
    std::string text;
    text.reserve(size + 64);
    for (int line = 0; text.size() < size; ++line) {
        text += std::to_string(line) + " Gr\xC3\xBC\xC3\x9F" + "e hop 8.8.8.8 12 ms\n";
    }
    text.resize(size);
    return text;
}

TEST(Selections, AClipboardTextLargerThanOneXRequestIsPastedWhole) {
    test::OwnDisplay& display = test::display_for_gtk();
    if (!display.why_not().empty()) {
        GTEST_SKIP() << display.why_not();
    }
    if (!test::have_tool("xclip")) {
        GTEST_SKIP() << "xclip is needed (scripts/setup.sh --test installs it)";
    }
    ASSERT_TRUE(glib_loop().gtk_ready());
    // 16 MiB, what "Copy Output" allows at most, lies above the 16,777,180 bytes one request
    // can carry.
    const std::string big = numbered_text(16u * 1024 * 1024);
    ASSERT_TRUE(offer_selection_text(glib_loop(), Selection::Clipboard, big));
    settle(glib_loop());
    const std::optional<std::string> pasted = paste("clipboard", display.name());
    ASSERT_TRUE(pasted.has_value());
    EXPECT_EQ(pasted->size(), big.size());
    EXPECT_TRUE(*pasted == big) << "the pasted text differs from the one offered";

    // The primary selection is a selection of its own: the clipboard keeps its text.
    ASSERT_TRUE(
        offer_selection_text(glib_loop(), Selection::Primary, "2  10.0.0.1  0.8 ms \xE2\x86\x92"));
    settle(glib_loop());
    EXPECT_EQ(paste("primary", display.name()), "2  10.0.0.1  0.8 ms \xE2\x86\x92");
    EXPECT_EQ(paste("clipboard", display.name())->size(), big.size());
}

TEST(Selections, AnXProtocolErrorIsReportedAndTheProgramGoesOn) {
    test::OwnDisplay& display = test::display_for_gtk();
    if (!display.why_not().empty()) {
        GTEST_SKIP() << display.why_not();
    }
    keep_running_on_x_errors();
    Display* connection = XOpenDisplay(display.name().c_str());
    ASSERT_NE(connection, nullptr);
    // What GLFW does after each of its checked requests: it asks for Xlib's default handler,
    // which would end the process at the next error.
    XSetErrorHandler(nullptr);
    const ::Window no_such_window = 0x7fffff0;
    XMapWindow(connection, no_such_window);
    XSync(connection, False);
    XCloseDisplay(connection);
    SUCCEED() << "the BadWindow error did not end the process";
}

TEST(Selections, GlfwsOwnOversizedClipboardReplyNoLongerEndsTheProgram) {
    test::OwnDisplay& display = test::display_for_gtk();
    if (!display.why_not().empty()) {
        GTEST_SKIP() << display.why_not();
    }
    if (!test::have_tool("xclip")) {
        GTEST_SKIP() << "xclip is needed (scripts/setup.sh --test installs it)";
    }
    keep_running_on_x_errors();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "selection", nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // GLFW answers a paste with one property change: above the request size the server
    // answers BadLength, which Xlib's default handler would turn into exit(1).
    const std::string over = numbered_text(17u * 1024 * 1024);
    glfwSetClipboardString(window, over.c_str());
    std::atomic<bool> done{false};
    std::thread paster([&] {
        (void)paste("clipboard", display.name());
        done = true;
    });
    while (!done) {
        glfwWaitEventsTimeout(0.05);
    }
    paster.join();
    glfwDestroyWindow(window);
    SUCCEED() << "the refused reply did not end the process";
}

} // namespace
} // namespace orlavin::platform
