/*
 * Finds, inspects and closes windows over one X connection, opened by the constructor and closed
 * by the destructor. The window methods use that connection without testing it, so ok() must be
 * true before they are called.
 */
#include "tray/x_peer.hpp"

#include <X11/Xlib.h>

namespace orlavin::test {

namespace {

Display* as_display(void* display) {
    return static_cast<Display*>(display);
}

} // namespace

XPeer::XPeer(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XPeer::~XPeer() {
    if (display_ != nullptr) {
        XCloseDisplay(as_display(display_));
    }
}

unsigned long XPeer::find(const std::string& title) {
    Display* display = as_display(display_);
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        // Only direct children of the root are compared, and the search stops at the first exact
        // title match.
        for (unsigned i = 0; i < count && found == 0; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
                if (title == name) {
                    found = children[i];
                }
                XFree(name);
            }
        }
        XFree(children);
    }
    return found;
}

bool XPeer::mapped(unsigned long window) {
    XWindowAttributes attributes{};
    // IsViewable also requires the ancestors to be mapped, so a mapped window inside an unmapped
    // one gives false.
    return XGetWindowAttributes(as_display(display_), window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

void XPeer::ask_to_close(unsigned long window) {
    Display* display = as_display(display_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    // No reply is read after XSendEvent, so without the flush the request could stay in Xlib's
    // output buffer while the caller waits for the window to close.
    XFlush(display);
}

} // namespace orlavin::test
