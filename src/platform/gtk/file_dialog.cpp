#include "platform/gtk/file_dialog.hpp"

#include <gtk/gtk.h>

namespace orlavin::platform {

namespace {

// Lets GTK finish closing the dialog before the caller draws again.
void drain_gtk_events() {
    while (gtk_events_pending()) {
        gtk_main_iteration_do(FALSE);
    }
}

} // namespace

std::optional<std::filesystem::path> SystemFileDialogs::open_file(const OpenFileOptions& options) {
    // A no-op after the first call; without a display there is no dialog to show.
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::nullopt;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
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

    std::optional<std::filesystem::path> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(chooser)) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    g_object_unref(dialog);
    drain_gtk_events();
    return chosen;
}

} // namespace orlavin::platform
