#include "platform/gtk/selection.hpp"

#include <atomic>
#include <cstdio>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gtk/gtk.h>

namespace orlavin::platform {

bool offer_selection_text(GlibLoop& loop, Selection which, std::string text) {
    if (!loop.gtk_ready()) {
        return false;
    }
    loop.post([which, text = std::move(text)] {
        GtkClipboard* clipboard = gtk_clipboard_get(
            which == Selection::Primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    });
    return true;
}

namespace {

std::atomic<bool> keep_running{false};

int report_x_error(Display* display, XErrorEvent* event) {
    // Only the error database is read here: a handler must not send requests.
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "X error ignored: %s (request %d.%d, resource 0x%lx)\n", text,
                 event->request_code, event->minor_code, event->resourceid);
    return 0;
}

using SetHandler = XErrorHandler (*)(XErrorHandler);

SetHandler xlib_set_error_handler() {
    static const auto real = reinterpret_cast<SetHandler>(dlsym(RTLD_NEXT, "XSetErrorHandler"));
    return real;
}

} // namespace

void keep_running_on_x_errors() {
    keep_running = true;
    XSetErrorHandler(report_x_error);
}

} // namespace orlavin::platform

// GLFW puts Xlib's default handler back (XSetErrorHandler(NULL)) after each of its own checked
// requests, and that default ends the process: once keep_running_on_x_errors() has been
// called, a request for the default gets the reporting handler instead. Every library of the
// process calls this definition, as the executable's symbols come first.
extern "C" XErrorHandler XSetErrorHandler(XErrorHandler handler) {
    const orlavin::platform::SetHandler real = orlavin::platform::xlib_set_error_handler();
    if (handler == nullptr && orlavin::platform::keep_running) {
        handler = orlavin::platform::report_x_error;
    }
    return real != nullptr ? real(handler) : nullptr;
}
