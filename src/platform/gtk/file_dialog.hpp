#pragma once
// The desktop's own file chooser: GTK's native file chooser (through the portal when there is
// one), shown on the GLib loop thread. The answer is queued for the GUI thread, which `wake`
// (any thread) rouses to take it.

#include <functional>
#include <memory>
#include <mutex>

#include "platform/file_dialog.hpp"
#include "platform/gtk/glib_loop.hpp"

namespace orlavin::platform {

class SystemFileDialogs final : public FileDialogs {
public:
    SystemFileDialogs(GlibLoop& loop, std::function<void()> wake);

    bool open_file(const OpenFileOptions& options) override;
    std::optional<FileChoice> take_choice() override;
    bool showing() const override;

    // The X window the chooser belongs to (kept above it, WM_TRANSIENT_FOR); 0 for none.
    void set_owner(unsigned long x_window) { owner_ = x_window; }

    // Shared with the loop thread, which fills it; outlives this object if the chooser does.
    struct Pending {
        std::mutex mutex;
        bool open = false;
        std::optional<FileChoice> answer;
        std::function<void()> wake;
    };

private:
    GlibLoop& loop_;
    std::shared_ptr<Pending> pending_;
    unsigned long owner_ = 0;
};

} // namespace orlavin::platform
