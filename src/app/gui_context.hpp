#pragma once
// What the application core asks of the window shell: repaints, the close request, window
// placement, the clipboard and the engine to run. The GLFW shell implements it for the real
// window; tests implement it without one. Held as a std::shared_ptr by every thread that
// hands work to the GUI thread. request_repaint and request_repaint_after may be called from
// any thread (they wake the frame loop); everything else is GUI thread only.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/second_window.hpp"
#include "platform/file_dialog.hpp"
#include "run/run_types.hpp"

namespace orlavin::app {

class GuiContext {
public:
    virtual ~GuiContext() = default;

    // Any thread: run a frame as soon as possible, waking the loop if it sleeps.
    virtual void request_repaint() = 0;
    // Any thread: run a frame no later than `delay` from now.
    virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;

    // The program's arguments after the program name.
    virtual const std::vector<std::string>& arguments() const = 0;

    // Whether the user (or the program) asked to close the main window this frame.
    virtual bool close_requested() const = 0;
    virtual void cancel_close() = 0;
    // Closes the main window: the program ends after this frame.
    virtual void close_window() = 0;

    // The main window's outer position in points, when the shell knows it.
    virtual std::optional<std::array<float, 2>> window_position() const = 0;
    virtual void set_window_position(std::array<float, 2> position) = 0;
    virtual void hide_window() = 0;
    virtual void show_window() = 0;
    virtual void focus_window() = 0;

    virtual void set_clipboard_text(const std::string& text) = 0;
    // The X primary selection, which a middle click pastes elsewhere; selecting text sets it.
    // Shells without one ignore it.
    virtual void set_primary_selection(const std::string& /*text*/) {}

    // Whether a GUI frame is being built, so that drawing can happen.
    virtual bool can_draw() const = 0;

    // The file chooser of this shell; by default one that answers every request as cancelled.
    virtual platform::FileDialogs& file_dialogs();

    // The second window, opened fitted to the monitor holding the main window, at the main
    // window's zoom, with the program's icon; when it is open already it is brought to the
    // front. False when the shell cannot make it (a shell without windows never can).
    virtual bool open_second_window(const SecondWindowOptions& options);
    virtual void close_second_window() {}
    virtual bool second_window_open() const { return false; }
    // Whether the user asked to close the second window; it stays open until closed.
    virtual bool second_window_close_requested() const { return false; }

    // Runs the diagnostics on the calling (run-worker) thread. The real shell runs the engine;
    // tests may put a scripted run in its place.
    virtual void run_engine(run::RunConfig config, run::EventSender sender,
                            const run::StopFlag& stop);
};

} // namespace orlavin::app
