#include "platform/gtk/glib_loop.hpp"

#include <cstdlib>
#include <filesystem>
#include <future>
#include <utility>

#include <gtk/gtk.h>

namespace orlavin::platform {

namespace {

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

// Without a session bus (a bare X server, a remote shell) GSettings' dconf backend and the
// accessibility bridge print warnings at every file chooser; the chooser's settings then stay
// in memory for the session instead. Set before GTK starts; what the user set is kept.
void quiet_without_session_bus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    const bool bus = (address != nullptr && *address != '\0') ||
                     (runtime != nullptr && *runtime != '\0' &&
                      std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec));
    if (!bus) {
        setenv("GSETTINGS_BACKEND", "memory", 0);
        setenv("NO_AT_BRIDGE", "1", 0);
    }
}

} // namespace

GlibLoop::GlibLoop() : context_(g_main_context_default()), loop_(g_main_loop_new(context_, FALSE)) {
    quiet_without_session_bus();
    std::promise<bool> initialised;
    std::future<bool> ready = initialised.get_future();
    thread_ = std::thread([this, &initialised] {
        // Owned from the start, so that work posted before the loop runs waits for it.
        g_main_context_acquire(context_);
        // GTK would otherwise switch the whole process to the user's locale, and numbers
        // printed on other threads would follow it ("12,3 ms").
        gtk_disable_setlocale();
        initialised.set_value(gtk_init_check(nullptr, nullptr) == TRUE);
        g_main_loop_run(loop_);
        g_main_context_release(context_);
    });
    gtk_ready_ = ready.get();
}

GlibLoop::~GlibLoop() {
    // As posted work, so that a loop that has not started running yet still sees it.
    post([this] { g_main_loop_quit(loop_); });
    if (thread_.joinable()) {
        thread_.join();
    }
    g_main_loop_unref(loop_);
}

void GlibLoop::post(std::function<void()> work) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, new std::function<void()>(std::move(work)),
                          free_posted);
    g_source_attach(source, context_);
    g_source_unref(source);
}

bool GlibLoop::on_loop_thread() const {
    return std::this_thread::get_id() == thread_.get_id();
}

GlibLoop& glib_loop() {
    static GlibLoop loop;
    return loop;
}

} // namespace orlavin::platform
