/*
 * Reaches past GLFW to Xlib and GLX through the native handles GLFW gives out. Partial presenting
 * takes two steps: can_present_parts must have returned true for the window before present_part is
 * called, because the latter calls the looked-up function without testing the pointer.
 */
#include "shell/x11_window.hpp"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GL/glx.h>
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace orlavin::shell {

void init_x_threads() {
    XInitThreads();
}

unsigned long x_window_id(GLFWwindow* window) {
    return window != nullptr ? glfwGetX11Window(window) : 0;
}

void set_dark_title_bar(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    const ::Window handle = glfwGetX11Window(window);
    if (display == nullptr || handle == 0) {
        return;
    }
    const Atom variant = XInternAtom(display, "_GTK_THEME_VARIANT", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    static constexpr unsigned char dark[] = {'d', 'a', 'r', 'k'};
    // Format 8 makes the length a count of bytes, so the four letters need no terminating zero.
    XChangeProperty(display, handle, variant, utf8, 8, PropModeReplace, dark, sizeof dark);
    // Xlib buffers requests; without the flush this one could wait until after the window is
    // shown.
    XFlush(display);
}

namespace {

using CopySubBuffer = void (*)(::Display*, GLXDrawable, int, int, int, int);

CopySubBuffer copy_sub_buffer() {
    static const auto function = reinterpret_cast<CopySubBuffer>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    return function;
}

} // namespace

bool can_present_parts(GLFWwindow* window) {
    // The extension is tested as well as the pointer, since glXGetProcAddressARB may return a
    // non-null pointer for a function the driver lacks.
    return window != nullptr && glfwExtensionSupported("GLX_MESA_copy_sub_buffer") == GLFW_TRUE &&
           copy_sub_buffer() != nullptr && glfwGetGLXWindow(window) != 0;
}

void present_part(GLFWwindow* window, int x, int y, int width, int height) {
    copy_sub_buffer()(glfwGetX11Display(), glfwGetGLXWindow(window), x, y, width, height);
}

} // namespace orlavin::shell
