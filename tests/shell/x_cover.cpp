/*
 * Puts a white window over part of the screen for 300 ms through its own X connection, then
 * removes it so that whatever lay beneath is exposed again.
 */
#include "x_cover.hpp"

#include <chrono>
#include <thread>

#include <X11/Xlib.h>

namespace orlavin::test {

bool cover_for_a_moment(const std::string& display, int x, int y, int width, int height) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) {
        return false;
    }
    XSetWindowAttributes attributes{};
    // With override-redirect set a window manager leaves the window alone, so it lands exactly at
    // x, y.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
    const Window cover =
        XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(dpy, cover);
    // Waits until the server has handled the map request; otherwise it could still sit in Xlib's
    // output buffer during the sleep.
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    XDestroyWindow(dpy, cover);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

} // namespace orlavin::test
