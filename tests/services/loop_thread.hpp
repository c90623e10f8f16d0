#pragma once
// The frame loop on a thread of its own, as the window shell runs it: a frame, then sleep
// until a repaint is asked for or 200 ms pass. Used to send desktop requests from other
// threads against a running loop.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/frame_loop.hpp"
#include "shell/startup.hpp"
#include "support/test_context.hpp"

namespace orlavin::test {

// A test context whose repaint requests wake the loop thread.
class WakingContext : public TestContext {
public:
    void request_repaint() override {
        TestContext::request_repaint();
        {
            std::lock_guard lock(wake_mutex_);
            woken_ = true;
        }
        wake_.notify_one();
    }
    void request_repaint_after(std::chrono::milliseconds) override {}

    // Waits for a repaint request or the idle timer.
    void wait_for_frame(std::chrono::milliseconds idle) {
        std::unique_lock lock(wake_mutex_);
        wake_.wait_for(lock, idle, [&] { return woken_; });
        woken_ = false;
    }

private:
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
};

class LoopThread {
public:
    // `before_frame` runs on the loop thread ahead of every frame; `arguments` are the
    // program's command line (offline unless a test says otherwise).
    explicit LoopThread(const std::filesystem::path& settings,
                        std::function<void(app::DesktopApp&)> before_frame = {},
                        std::vector<std::string> arguments = offline_arguments())
        : ctx(std::make_shared<WakingContext>()), app(shell::create_app(ctx, settings)),
          before_frame_(std::move(before_frame)) {
        ctx->args = std::move(arguments);
        sender = app->service.request_sender;
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (before_frame_) {
                    before_frame_(*app);
                }
                shell::update(*app, ctx);
                ctx->wait_for_frame(std::chrono::milliseconds(200));
            }
        });
    }
    ~LoopThread() {
        thread_.request_stop();
        ctx->request_repaint();
        thread_.join();
    }

    std::shared_ptr<WakingContext> ctx;
    std::unique_ptr<app::DesktopApp> app;
    // A clone of the request sender, as a web listener holds one.
    platform::Sender<app::DesktopRequest> sender;

private:
    std::function<void(app::DesktopApp&)> before_frame_;
    std::jthread thread_;
};

} // namespace orlavin::test
