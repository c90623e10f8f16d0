#pragma once
// Text offered to other X programs through GTK on the GLib loop thread: the clipboard (Ctrl+C,
// "Copy Output") and the primary selection (selecting text; a middle click pastes it). GTK
// serves a text larger than one X request in increments, so any size the program offers can
// be pasted whole.

#include <string>

#include "platform/gtk/glib_loop.hpp"

namespace orlavin::platform {

enum class Selection { Clipboard, Primary };

// Any thread: `text` becomes the content of `which`, owned by the loop thread until another
// program takes it. False (and nothing offered) when GTK has no display.
bool offer_selection_text(GlibLoop& loop, Selection which, std::string text);

// Xlib's default handler ends the process on any protocol error, even one that only means a
// request was refused; with this the error is written to standard error and the program goes on.
// Call once at start-up. The handler stays in place when a library later asks for Xlib's default.
void keep_running_on_x_errors();

} // namespace orlavin::platform
