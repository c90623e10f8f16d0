#pragma once
// The window shell: the GLFW window with its OpenGL context and Dear ImGui, the frame loop
// that sleeps until an event, a repaint request or the earliest repaint deadline, and the
// GuiContext the application core talks to. Runs on the main (GUI) thread.

namespace orlavin::shell {

// Runs the program with the process's arguments; returns the exit status.
int run_desktop(int argc, char** argv);

} // namespace orlavin::shell
