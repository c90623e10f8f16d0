#pragma once
// The program's run: the GLib loop thread started, the windows made, and the frame loop that
// sleeps until an event, a repaint request or the earliest repaint deadline, drawing each open
// window's frame in turn. Runs on the main (GUI) thread.

namespace orlavin::shell {

// Runs the program with the process's arguments; returns the exit status.
int run_desktop(int argc, char** argv);

} // namespace orlavin::shell
