#include "platform/gtk/file_dialog.hpp"

#include <utility>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace orlavin::platform {

namespace {

using Pending = SystemFileDialogs::Pending;

struct Shown {
    std::shared_ptr<Pending> pending;
    std::string purpose;
};

void answer(Pending& pending, FileChoice choice) {
    std::function<void()> wake;
    {
        std::lock_guard lock(pending.mutex);
        pending.answer = std::move(choice);
        pending.open = false;
        wake = pending.wake;
    }
    if (wake) {
        wake();
    }
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Shown> shown(static_cast<Shown*>(data));
    FileChoice choice{shown->purpose, std::nullopt};
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            choice.path = std::filesystem::path(name);
            g_free(name);
        }
    }
    g_object_unref(dialog);
    answer(*shown->pending, std::move(choice));
}

// Loop thread: the chooser of a dark program is dark too, where the theme has a dark variant.
void prefer_dark_theme() {
    if (GtkSettings* settings = gtk_settings_get_default()) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    }
}

// Loop thread: GtkFileChooserNative takes only a GTK window as its parent, and ours is GLFW's;
// without a portal the chooser is a GTK dialog of this process, which is made transient for
// the owner's X window here, so a window manager keeps it above the main window.
void make_transient(unsigned long owner, GList* before) {
    GdkDisplay* display = gdk_display_get_default();
    if (owner == 0 || display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return;
    }
    GList* now = gtk_window_list_toplevels();
    for (GList* item = now; item != nullptr; item = item->next) {
        if (g_list_find(before, item->data) != nullptr || !GTK_IS_FILE_CHOOSER(item->data)) {
            continue;
        }
        GtkWidget* widget = GTK_WIDGET(item->data);
        gtk_widget_realize(widget);
        GdkWindow* own = gtk_widget_get_window(widget);
        GdkWindow* parent = gdk_x11_window_foreign_new_for_display(display, owner);
        if (own != nullptr && parent != nullptr) {
            gdk_window_set_transient_for(own, parent);
        }
        if (parent != nullptr) {
            g_object_unref(parent);
        }
    }
    g_list_free(now);
}

// Loop thread: shows the chooser; its response arrives later on the same thread.
void show_chooser(bool gtk_ready, const OpenFileOptions& options, unsigned long owner,
                  std::shared_ptr<Pending> pending) {
    // Without a display there is no chooser to show: the same answer as a cancel.
    if (!gtk_ready) {
        answer(*pending, FileChoice{options.purpose, std::nullopt});
        return;
    }
    // The windows there were before: the chooser makes its GTK dialog when it is made.
    GList* before = gtk_window_list_toplevels();
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    prefer_dark_theme();
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // The report folder rather than an empty "Recent" list; a folder that is not there (yet)
    // leaves the chooser's own choice.
    std::error_code missing;
    if (!options.folder.empty() && std::filesystem::is_directory(options.folder, missing)) {
        gtk_file_chooser_set_current_folder(chooser, options.folder.c_str());
    }
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    bool first = true;
    for (const FileFilter& entry : options.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, entry.name.c_str());
        // Windows writes "every file" as "*.*"; a glob would need a dot in the name.
        gtk_file_filter_add_pattern(filter, entry.pattern == "*.*" ? "*" : entry.pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter); // the chooser takes the reference
        if (first) {
            gtk_file_chooser_set_filter(chooser, filter);
            first = false;
        }
    }
    // The dialog's own reference is kept until the response, which drops it.
    auto* shown = new Shown{std::move(pending), options.purpose};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), shown);
    // Before it is mapped, so that the window manager sees the owner when it places it.
    make_transient(owner, before);
    g_list_free(before);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace

SystemFileDialogs::SystemFileDialogs(GlibLoop& loop, std::function<void()> wake)
    : loop_(loop), pending_(std::make_shared<Pending>()) {
    pending_->wake = std::move(wake);
}

bool SystemFileDialogs::open_file(const OpenFileOptions& options) {
    {
        std::lock_guard lock(pending_->mutex);
        if (pending_->open) {
            return false;
        }
        pending_->open = true;
    }
    loop_.post([ready = loop_.gtk_ready(), options, owner = owner_, pending = pending_] {
        show_chooser(ready, options, owner, pending);
    });
    return true;
}

bool SystemFileDialogs::showing() const {
    std::lock_guard lock(pending_->mutex);
    return pending_->open;
}

std::optional<FileChoice> SystemFileDialogs::take_choice() {
    std::lock_guard lock(pending_->mutex);
    return std::exchange(pending_->answer, std::nullopt);
}

} // namespace orlavin::platform
