#pragma once
// A window shell for tests: records what the application core asks of the window, and runs
// a scripted engine in place of the real one when a test gives one.

#include <atomic>
#include <functional>
#include <mutex>

#include "app/desktop_app.hpp"
#include "app/gui_context.hpp"
#include "app/tray_icon.hpp"
#include "shell/frame_loop.hpp"
#include "support/test_support.hpp"

namespace orlavin::test {

class TestContext : public app::GuiContext {
public:
    using Engine = std::function<void(run::RunConfig, run::EventSender, const run::StopFlag&)>;

    void request_repaint() override { ++repaints; }
    void request_repaint_after(std::chrono::milliseconds delay) override {
        std::lock_guard lock(mutex);
        repaint_delays.push_back(delay);
    }
    const std::vector<std::string>& arguments() const override { return args; }
    bool close_requested() const override { return close_pending; }
    void cancel_close() override { close_pending = false; }
    void close_window() override {
        close_pending = true;
        ++closes;
    }
    std::optional<std::array<float, 2>> window_position() const override { return position; }
    void set_window_position(std::array<float, 2> p) override { position = p; }
    void hide_window() override { visible = false; }
    void show_window() override { visible = true; }
    void focus_window() override { ++focuses; }
    void set_clipboard_text(const std::string& text) override { clipboard = text; }
    bool can_draw() const override { return drawable; }
    void run_engine(run::RunConfig config, run::EventSender sender,
                    const run::StopFlag& stop) override {
        if (engine) {
            engine(std::move(config), std::move(sender), stop);
        } else {
            app::GuiContext::run_engine(std::move(config), std::move(sender), stop);
        }
    }

    std::vector<std::chrono::milliseconds> delays() {
        std::lock_guard lock(mutex);
        return repaint_delays;
    }

    Engine engine;
    // Offline unless a test says otherwise: the first frame then starts no update check.
    std::vector<std::string> args = offline_arguments();
    std::atomic<int> repaints{0};
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> repaint_delays;
    bool close_pending = false;
    int closes = 0;
    int focuses = 0;
    bool visible = true;
    std::optional<std::array<float, 2>> position = std::array<float, 2>{240, 120};
    std::string clipboard;
    bool drawable = false; // whether the drawing step may run (it needs an ImGui context)
};

// A tray icon that hands out queued actions one at a time.
class TestTray : public app::TrayIcon {
public:
    std::optional<app::TrayAction> poll() override {
        if (queue.empty()) {
            return std::nullopt;
        }
        app::TrayAction action = queue.front();
        queue.erase(queue.begin());
        return action;
    }
    std::vector<app::TrayAction> queue;
};

// Frames until `done` holds (or the time-out passes); true when it held.
inline bool frames_until(app::DesktopApp& app, const std::shared_ptr<TestContext>& ctx,
                         const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return wait_until(
        [&] {
            shell::update(app, ctx);
            return done();
        },
        timeout);
}

} // namespace orlavin::test
