#pragma once
// A DesktopApp with the test context and an engine that holds every run until the test lets
// it end (or the run is stopped), for the action table and snapshot tests.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/desktop_app.hpp"
#include "services/services.hpp"
#include "shell/frame_loop.hpp"
#include "shell/startup.hpp"
#include "support/test_context.hpp"

namespace orlavin::test {

struct Desk {
    TempDir dir;
    std::shared_ptr<TestContext> ctx = std::make_shared<TestContext>();
    std::unique_ptr<app::DesktopApp> app;
    // Shared with the engine thread, which may outlive a test that forgets to end its run.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        std::optional<run::RunConfig> config;
    };
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    Desk() {
        app = shell::create_app(ctx, dir.path() / "settings");
        app->output_folder = (dir.path() / "reports").string();
        app->service.npcap_installed = true;
        ctx->engine = [gate = gate](run::RunConfig config, run::EventSender sender,
                                    const run::StopFlag& stop) {
            sender.send(run::events::Output{"Local Network\n", run::lane_info});
            std::unique_lock lock(gate->mutex);
            gate->config = std::move(config);
            while (!gate->open && !stop.load()) {
                gate->changed.wait_for(lock, std::chrono::milliseconds(5));
            }
        };
    }
    ~Desk() {
        release();
        finish();
    }

    app::DesktopReply act(const std::string& action, const app::Json& params = nullptr) {
        return services::handle_desktop_request(*app, action, params, ctx);
    }

    // Lets the held run end.
    void release() {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->changed.notify_all();
    }

    // Frames until no run is active.
    bool finish() {
        return frames_until(*app, ctx, [&] { return !app->run_active(); });
    }

    std::optional<run::RunConfig> config() {
        std::lock_guard lock(gate->mutex);
        return gate->config;
    }
};

} // namespace orlavin::test
