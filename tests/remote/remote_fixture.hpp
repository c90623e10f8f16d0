#pragma once
// Test doubles for Remote Access: a desktop that records what it is asked and answers from a
// script, a clock whose sleeps pass at once, and an environment pointed at a fake service.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "remote/remote.hpp"
#include "support/https_service.hpp"
#include "support/test_support.hpp"

namespace orlavin::remote::test {

struct DesktopCall {
    std::string action;
    Json params;
};

// Answers desktop requests from a handler per action (default: `{}`), recording every call.
class RecordingDesktop final : public DesktopLink {
public:
    using Handler = std::function<platform::Result<Json>(const Json& params)>;

    void on(const std::string& action, Handler handler) {
        std::lock_guard lock(mutex_);
        handlers_[action] = std::move(handler);
    }

    platform::Result<Json> dispatch(const std::string& action, const Json& params) override {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({action, params});
            auto it = handlers_.find(action);
            if (it != handlers_.end()) {
                handler = it->second;
            }
        }
        changed_.notify_all();
        return handler ? handler(params) : platform::Result<Json>(Json::object());
    }

    void request_repaint() override { ++repaints; }

    void send_device_key(platform::Result<Json> credentials, bool copy_key) override {
        std::lock_guard lock(mutex_);
        device_keys_.push_back({std::move(credentials), copy_key});
        changed_.notify_all();
    }

    void set_clipboard_text(const std::string& text) override { clipboard = text; }

    std::vector<DesktopCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<DesktopCall> calls_to(const std::string& action) const {
        std::vector<DesktopCall> matching;
        for (DesktopCall& call : calls()) {
            if (call.action == action) {
                matching.push_back(std::move(call));
            }
        }
        return matching;
    }

    struct DeviceKey {
        platform::Result<Json> credentials;
        bool copy_key;
    };
    // Waits for the registration thread's outcome.
    std::optional<DeviceKey>
    wait_device_key(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return !device_keys_.empty(); })) {
            return std::nullopt;
        }
        DeviceKey key = std::move(device_keys_.front());
        device_keys_.erase(device_keys_.begin());
        return key;
    }

    std::atomic<int> repaints{0};
    std::string clipboard;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Handler> handlers_;
    std::vector<DesktopCall> calls_;
    std::vector<DeviceKey> device_keys_;
};

// Time that moves only when the worker sleeps; every sleep is recorded.
class FakeClock final : public WorkerClock {
public:
    std::chrono::steady_clock::time_point now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep_for(std::chrono::milliseconds duration) override {
        {
            std::lock_guard lock(mutex_);
            now_ += duration;
            slept_ += duration;
        }
        // Let the test thread see the worker between slices.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    std::chrono::milliseconds slept() {
        std::lock_guard lock(mutex_);
        return slept_;
    }
    void advance(std::chrono::milliseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }

private:
    std::mutex mutex_;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
    std::chrono::milliseconds slept_{0};
};

// A fake account service with its CA, and key material of a test user of its own.
struct RemoteTestBed {
    orlavin::test::FakeHttpsService service;
    orlavin::test::TempDir dir;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    RemoteEnvironment env;
    std::filesystem::path settings_folder;

    RemoteTestBed() {
        std::ofstream(dir.path() / "machine-id") << "00112233445566778899aabbccddeeff\n";
        env.service = account_service_at(service.origin(), service.ca_file().string());
        env.keys.secret_file = dir.path() / "state" / "account-key";
        env.keys.machine_id_file = dir.path() / "machine-id";
        env.keys.uid = 4242;
        env.clock = clock;
        settings_folder = dir.path() / "settings";
    }

    std::filesystem::path account_bin() const { return settings_folder / "account.bin"; }

    static std::string path(const std::string& name) { return "/api/device/" + name; }

    // The JSON bodies the service received for one request name.
    std::vector<Json> bodies(const std::string& name) const {
        std::vector<Json> out;
        for (const auto& r : service.requests_to(path(name))) {
            out.push_back(Json::parse(r.body));
        }
        return out;
    }
};

} // namespace orlavin::remote::test
