#pragma once
// The little the shell asks of X directly, kept in one file because Xlib's headers define
// macros (None, Status, Bool) that clash with ordinary names. GUI thread.

struct GLFWwindow;

namespace orlavin::shell {

// Xlib's locking, before any X connection is opened: GTK talks to the same server from the GLib
// loop thread while GLFW does from the GUI thread.
void init_x_threads();

// The window's X window id, 0 when it has none.
unsigned long x_window_id(GLFWwindow* window);

// Sets _GTK_THEME_VARIANT="dark" on the window, which GTK-based window managers honour with a
// dark title bar and other window managers ignore. Best set before the window is shown.
void set_dark_title_bar(GLFWwindow* window);

// Whether the window's current OpenGL context can show its back buffer in parts
// (GLX_MESA_copy_sub_buffer). Call with the window's context current.
bool can_present_parts(GLFWwindow* window);

// Copies a rectangle of the window's back buffer to the screen, (x, y) its lower-left corner in
// OpenGL's window coordinates; the back buffer keeps its pixels, unlike after a swap.
void present_part(GLFWwindow* window, int x, int y, int width, int height);

} // namespace orlavin::shell
