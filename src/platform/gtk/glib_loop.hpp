#pragma once
// GTK and GLib on a thread of their own: GLib's default main context runs there for the whole
// program, and GTK is initialised there with the process locale kept. The file chooser and the
// tray's D-Bus item live on it; other threads hand it work with post() and get their answers
// back through their own queues and GUI wake-ups.

#include <functional>
#include <thread>

#include <glib.h>

namespace orlavin::platform {

class GlibLoop {
public:
    // Starts the thread and returns once GTK's initialisation there has been tried.
    GlibLoop();
    // Ends the loop and joins the thread; work still queued is dropped.
    ~GlibLoop();
    GlibLoop(const GlibLoop&) = delete;
    GlibLoop& operator=(const GlibLoop&) = delete;

    // Any thread: runs `work` on the loop thread, after what was posted before it.
    void post(std::function<void()> work);

    // The context the loop runs (GLib's default one), for code that attaches its own sources.
    GMainContext* context() const { return context_; }

    // Whether GTK could open the display (without one there are no dialogs).
    bool gtk_ready() const { return gtk_ready_; }

    // Whether the caller is on the loop thread.
    bool on_loop_thread() const;

private:
    GMainContext* context_;
    GMainLoop* loop_;
    bool gtk_ready_ = false;
    std::thread thread_;
};

// The program's one GLib loop (GTK can be initialised only once and the default context run by
// one thread), started at the first call; it ends when the process does.
GlibLoop& glib_loop();

} // namespace orlavin::platform
