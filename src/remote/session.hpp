#pragma once
// The Remote-Access session: a worker thread that keeps the device present at the account
// service, polls for jobs, hands them to the desktop as desktop requests, uploads their
// progress and final report, and obeys cancellation. The GUI thread owns the RemoteSession and
// reads RemoteStatus under its lock; the worker owns everything else it uses.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "remote/device_api.hpp"

namespace orlavin::remote {

using Json = nlohmann::json;

// What Remote Access needs from the desktop. The services module implements it over the
// desktop-request channel, the background-result channel and the GUI handle; tests record.
class DesktopLink {
public:
    virtual ~DesktopLink() = default;
    // Any thread: a desktop request ("state", "remote_start", "remote_stop", "remote_finish"),
    // waiting for its reply as dispatch_to_desktop does.
    virtual platform::Result<Json> dispatch(const std::string& action, const Json& params) = 0;
    // Any thread: asks the GUI thread for a frame.
    virtual void request_repaint() = 0;
    // Any thread: hands a registration's outcome to the GUI thread (the DeviceKey result).
    virtual void send_device_key(platform::Result<Json> credentials, bool copy_key) = 0;
    // GUI thread only: puts the text on the clipboard.
    virtual void set_clipboard_text(const std::string& text) = 0;
};

// The worker's clock and sleep, so that tests of pauses and retries need not wait.
class WorkerClock {
public:
    virtual ~WorkerClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The real monotonic clock and sleep.
std::shared_ptr<WorkerClock> system_worker_clock();

// What the worker shares with the GUI: the linked account names, a status text and whether
// the last cycle reached the service. Every access takes the lock.
class RemoteStatus {
public:
    struct View {
        std::vector<std::string> accounts;
        std::string status;
        bool connected = false;
    };
    View snapshot() const;
    void set_accounts(std::vector<std::string> accounts);
    void set(bool connected, std::string status);

private:
    mutable std::mutex mutex_;
    View view_;
};

inline constexpr std::size_t max_remote_accounts = 100;

// With an array "accounts" in `reply`: its first 100 string items become the account list.
void store_remote_accounts(RemoteStatus& status, const Json& reply);

// 1 to 64 characters, each '-', A-Z, a-z or 0-9: safe as a path segment of "jobs/".
bool is_valid_job_id(std::string_view id);

// Limits of the job state uploaded while and after a job runs.
inline constexpr std::size_t job_output_bytes = 12000;
inline constexpr std::size_t job_ping_text_bytes = 300;
inline constexpr std::size_t job_ping_samples = 20;
inline constexpr std::size_t max_report_upload_bytes = 950000;
inline constexpr std::string_view report_truncation_note =
    "\n[Online report truncated. Full report is saved on the client PC.]\n";

// The reduced job state made from a desktop state snapshot.
Json remote_job_payload(const Json& snapshot);

// The report as uploaded: whole up to 950,000 bytes, else cut there at a character boundary
// and followed by the truncation note.
std::string report_for_upload(std::string report);

// What a session's worker and the GUI share; the worker keeps it alive for as long as it runs.
struct SessionShared {
    AccountService service;
    std::string token;
    std::string connection_id;
    std::atomic<bool> stop{false};
    RemoteStatus status;
    std::shared_ptr<DesktopLink> desktop;
    std::shared_ptr<WorkerClock> clock;

    std::mutex done_mutex;
    std::condition_variable done_changed;
    bool done = false; // the worker has returned
};

// The worker's own state between cycles.
struct WorkerState {
    std::chrono::milliseconds pause{2000};
    bool connected_to_service = false;
    std::chrono::steady_clock::time_point accounts_due{};
    std::optional<std::string> pending_job;
};

// One session cycle as the worker runs it; a failure carries the HTTP status (0 for none,
// and for a refused desktop request).
std::optional<DeviceFailure> remote_session_cycle(SessionShared& session, WorkerState& state);

// The worker thread's body: cycles until the stop flag is set or the service refuses the
// device (401, 403); a 401, 403, 404 or 409 also stops a running job and forces a "connect".
void remote_worker(const std::shared_ptr<SessionShared>& session);

// A running session. Dropping it sets the stop flag; the worker ends by itself within 100 ms
// of its current request's end (it is not waited for, so the GUI thread never blocks on it).
class RemoteSession {
public:
    explicit RemoteSession(std::shared_ptr<SessionShared> shared) : shared_(std::move(shared)) {}
    ~RemoteSession();
    RemoteSession(const RemoteSession&) = delete;
    RemoteSession& operator=(const RemoteSession&) = delete;

    const std::string& token() const { return shared_->token; }
    const std::string& connection_id() const { return shared_->connection_id; }
    void stop() { shared_->stop = true; }
    bool stopped() const { return shared_->stop; }
    RemoteStatus& status() { return shared_->status; }
    SessionShared& shared() { return *shared_; }
    // Whether the worker has returned (stopped, or refused by the service).
    bool ended() const;
    // Waits up to `timeout` for the worker to return; true when it has.
    bool wait_ended(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<SessionShared> shared_;
};

struct SessionOptions {
    AccountService service = configured_account_service();
    std::shared_ptr<WorkerClock> clock = system_worker_clock();
};

// Starts a session from the device credentials: their "token" must be a string ("Missing
// device token."). The connection id is 32 random bytes in lower-case hex.
platform::Result<std::unique_ptr<RemoteSession>>
start_remote_session(const Json& credentials, std::shared_ptr<DesktopLink> desktop,
                     SessionOptions options = {});

// At exit: stops the session and tells the service, within 2 s, that the device goes offline;
// then gives the worker a moment to end, so it does not outlive the program's clean-up.
void go_offline(RemoteSession& session);

} // namespace orlavin::remote
