#include "remote/session.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/random.hpp"

namespace orlavin::remote {

namespace {

using namespace std::chrono_literals;

constexpr const char* remote_version = "1.8.7";
constexpr std::chrono::milliseconds sleep_slice = 100ms;
constexpr std::chrono::milliseconds failure_pause = 5s;
constexpr std::chrono::milliseconds job_pause = 2s;
constexpr auto accounts_interval = 60s;

class SystemClock final : public WorkerClock {
public:
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now();
    }
    void sleep_for(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The last at most `max` bytes of `text`, moved forward so that they begin with a character.
std::string tail_at_boundary(const std::string& text, std::size_t max) {
    if (text.size() <= max) {
        return text;
    }
    std::size_t start = text.size() - max;
    while (start < text.size() && is_continuation(text[start])) {
        ++start;
    }
    return text.substr(start);
}

// A member of an object, JSON null when the value is no object or lacks it.
Json member(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? Json() : *it;
}

std::string string_member(const Json& object, const char* key) {
    Json value = member(object, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

void reduce_ping_lane(Json& lane) {
    if (!lane.is_array()) {
        return;
    }
    for (Json& entry : lane) {
        if (!entry.is_object()) {
            continue;
        }
        if (auto text = entry.find("text"); text != entry.end() && text->is_string()) {
            *text = tail_at_boundary(text->get<std::string>(), job_ping_text_bytes);
        }
        if (auto samples = entry.find("samples");
            samples != entry.end() && samples->is_array() && samples->size() > job_ping_samples) {
            Json last = Json::array();
            for (std::size_t i = samples->size() - job_ping_samples; i < samples->size(); ++i) {
                last.push_back(std::move((*samples)[i]));
            }
            *samples = std::move(last);
        }
    }
}

bool is_refusal_status(int status) {
    return status == 401 || status == 403 || status == 404 || status == 409;
}

class Cycle {
public:
    Cycle(SessionShared& s, WorkerState& state) : s_(s), state_(state) {}

    std::optional<DeviceFailure> run() {
        if (!state_.connected_to_service) {
            Json body = {{"capabilities",
                          {{"adaptive_polling", true},
                           {"continuous_ping", true},
                           {"dns_options", true},
                           {"multiple_tcp_ports", true}}},
                         {"connection_id", s_.connection_id},
                         {"version", remote_version}};
            if (auto failed = post("connect", body)) {
                return failed;
            }
            store_remote_accounts(s_.status, last_reply_);
            state_.connected_to_service = true;
        }
        include_accounts_ = s_.clock->now() >= state_.accounts_due;

        if (auto failed = state_.pending_job ? report() : poll()) {
            return failed;
        }

        if (member(last_reply_, "accounts").is_array()) {
            store_remote_accounts(s_.status, last_reply_);
            state_.accounts_due = s_.clock->now() + accounts_interval;
        }
        s_.status.set(true, "Connected to " + s_.service.host);
        s_.desktop->request_repaint();
        return std::nullopt;
    }

private:
    std::optional<DeviceFailure> post(const std::string& name, const Json& body) {
        DeviceResult result = device_api(s_.service, name, body, s_.token);
        if (!result.ok()) {
            return result.failure();
        }
        last_reply_ = std::move(result.value());
        return std::nullopt;
    }

    std::optional<DeviceFailure> ask(const std::string& action, const Json& params, Json& reply) {
        platform::Result<Json> answer = s_.desktop->dispatch(action, params);
        if (!answer) {
            return DeviceFailure{0, answer.error()};
        }
        reply = std::move(*answer);
        return std::nullopt;
    }

    std::optional<DeviceFailure> poll() {
        Json state;
        if (auto failed = ask("state", nullptr, state)) {
            return failed;
        }
        Json body = {{"busy", member(state, "running")},
                     {"connection_id", s_.connection_id},
                     {"include_accounts", include_accounts_},
                     {"npcap_installed", member(state, "npcap_installed")}};
        if (auto failed = post("poll", body)) {
            return failed;
        }
        if (s_.stop) {
            return std::nullopt;
        }
        const Json poll_reply = last_reply_;
        bool job_taken = false;
        const Json job = member(poll_reply, "job");
        const Json id = member(job, "id");
        if (job.is_object() && id.is_string() && is_valid_job_id(id.get<std::string>())) {
            const std::string job_id = id.get<std::string>();
            platform::Result<Json> started = s_.desktop->dispatch("remote_start", job);
            if (!started) {
                Json failed_body = {{"connection_id", s_.connection_id},
                                    {"error", started.error()},
                                    {"status", "failed"}};
                if (auto failed = post("jobs/" + job_id, failed_body)) {
                    return failed;
                }
                last_reply_ = poll_reply; // the account list, if any, came with the poll
            } else {
                state_.pending_job = job_id;
                job_taken = true;
            }
        }
        const Json after = member(poll_reply, "poll_after_seconds");
        if (job_taken) {
            state_.pause = job_pause;
        } else if (after.is_number_integer() &&
                   (after.is_number_unsigned() || after.get<std::int64_t>() >= 0)) {
            const std::uint64_t seconds = after.get<std::uint64_t>();
            state_.pause =
                std::chrono::seconds(seconds < 3 ? 2 : std::min<std::uint64_t>(seconds, 60));
        } else {
            state_.pause = 10s;
        }
        return std::nullopt;
    }

    std::optional<DeviceFailure> report() {
        const std::string id = *state_.pending_job;
        Json finished;
        if (auto failed = ask("remote_finish", id, finished)) {
            return failed;
        }
        const bool ended = finished.is_object();
        Json body;
        if (!ended) {
            Json state;
            if (auto failed = ask("state", nullptr, state)) {
                return failed;
            }
            body = {{"connection_id", s_.connection_id},
                    {"include_accounts", include_accounts_},
                    {"state", remote_job_payload(state)},
                    {"status", "running"}};
        } else {
            const Json state = member(finished, "state");
            const bool stopped = member(state, "stopped") == Json(true);
            body = {{"connection_id", s_.connection_id},
                    {"filename", member(state, "filename")},
                    {"include_accounts", include_accounts_},
                    {"report", report_for_upload(string_member(finished, "report"))},
                    {"state", remote_job_payload(state)},
                    {"status", stopped ? "stopped" : "completed"}};
        }
        if (auto failed = post("jobs/" + id, body)) {
            return failed;
        }
        if (member(last_reply_, "cancel") == Json(true)) {
            (void)s_.desktop->dispatch("remote_stop", id);
        }
        const Json status = member(last_reply_, "status");
        if (ended || status == "completed" || status == "stopped" || status == "failed") {
            state_.pending_job.reset();
            state_.pause = 0ms;
        } else {
            state_.pause = job_pause;
        }
        return std::nullopt;
    }

    SessionShared& s_;
    WorkerState& state_;
    bool include_accounts_ = false;
    Json last_reply_;
};

// Sleeps until now + `pause` in slices, so that a stop is seen within one slice.
void pause_worker(SessionShared& s, std::chrono::milliseconds pause) {
    const auto deadline = s.clock->now() + pause;
    while (!s.stop) {
        const auto now = s.clock->now();
        if (now >= deadline) {
            return;
        }
        s.clock->sleep_for(std::min<std::chrono::milliseconds>(
            sleep_slice, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
    }
}

} // namespace

std::shared_ptr<WorkerClock> system_worker_clock() {
    static const std::shared_ptr<WorkerClock> clock = std::make_shared<SystemClock>();
    return clock;
}

RemoteStatus::View RemoteStatus::snapshot() const {
    std::lock_guard lock(mutex_);
    return view_;
}

void RemoteStatus::set_accounts(std::vector<std::string> accounts) {
    std::lock_guard lock(mutex_);
    view_.accounts = std::move(accounts);
}

void RemoteStatus::set(bool connected, std::string status) {
    std::lock_guard lock(mutex_);
    view_.connected = connected;
    view_.status = std::move(status);
}

void store_remote_accounts(RemoteStatus& status, const Json& reply) {
    const Json accounts = member(reply, "accounts");
    if (!accounts.is_array()) {
        return;
    }
    std::vector<std::string> names;
    for (const Json& item : accounts) {
        if (names.size() == max_remote_accounts) {
            break;
        }
        if (item.is_string()) {
            names.push_back(item.get<std::string>());
        }
    }
    status.set_accounts(std::move(names));
}

bool is_valid_job_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return c == '-' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               (c >= '0' && c <= '9');
    });
}

Json remote_job_payload(const Json& snapshot) {
    const Json outputs = member(snapshot, "outputs");
    const bool ping = member(snapshot, "operation") == "ping";
    auto lane = [&](const char* key, bool keep) {
        return keep ? tail_at_boundary(string_member(outputs, key), job_output_bytes)
                    : std::string();
    };
    Json ping_groups = member(snapshot, "ping");
    if (ping_groups.is_object()) {
        for (const char* side : {"left", "right"}) {
            if (auto it = ping_groups.find(side); it != ping_groups.end()) {
                reduce_ping_lane(*it);
            }
        }
    }
    return {{"outputs",
             {{"info", lane("info", true)},
              {"left", lane("left", !ping)},
              {"right", lane("right", !ping)}}},
            {"ping", std::move(ping_groups)},
            {"operation", member(snapshot, "operation")},
            {"lane_status", member(snapshot, "lane_status")},
            {"status", member(snapshot, "status")}};
}

std::string report_for_upload(std::string report) {
    if (report.size() <= max_report_upload_bytes) {
        return report;
    }
    std::size_t end = max_report_upload_bytes;
    while (end > 0 && is_continuation(report[end])) {
        --end;
    }
    report.resize(end);
    report += report_truncation_note;
    return report;
}

std::optional<DeviceFailure> remote_session_cycle(SessionShared& session, WorkerState& state) {
    return Cycle(session, state).run();
}

void remote_worker(const std::shared_ptr<SessionShared>& session) {
    SessionShared& s = *session;
    WorkerState state;
    state.accounts_due = s.clock->now(); // the first poll asks for the account list
    while (!s.stop) {
        state.pause = job_pause;
        if (std::optional<DeviceFailure> failure = remote_session_cycle(s, state)) {
            s.status.set(false, failure->message);
            s.desktop->request_repaint();
            if (is_refusal_status(failure->status)) {
                if (state.pending_job) {
                    const std::string id = std::move(*state.pending_job);
                    state.pending_job.reset();
                    (void)s.desktop->dispatch("remote_stop", id);
                }
                state.connected_to_service = false;
                if (failure->status == 401 || failure->status == 403) {
                    break; // the service no longer knows this device
                }
            }
            state.pause = failure_pause;
        }
        pause_worker(s, state.pause);
    }
    {
        std::lock_guard lock(s.done_mutex);
        s.done = true;
    }
    s.done_changed.notify_all();
}

RemoteSession::~RemoteSession() {
    shared_->stop = true;
}

bool RemoteSession::ended() const {
    std::lock_guard lock(shared_->done_mutex);
    return shared_->done;
}

bool RemoteSession::wait_ended(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->done_mutex);
    return shared_->done_changed.wait_for(lock, timeout, [this] { return shared_->done; });
}

platform::Result<std::unique_ptr<RemoteSession>>
start_remote_session(const Json& credentials, std::shared_ptr<DesktopLink> desktop,
                     SessionOptions options) {
    const Json token = member(credentials, "token");
    if (!token.is_string()) {
        return platform::fail("Missing device token.");
    }
    auto shared = std::make_shared<SessionShared>();
    shared->service = std::move(options.service);
    shared->token = token.get<std::string>();
    platform::Result<std::string> connection_id = platform::random_hex(32);
    if (!connection_id) {
        return platform::fail(connection_id.error());
    }
    shared->connection_id = std::move(*connection_id);
    shared->desktop = std::move(desktop);
    shared->clock = std::move(options.clock);
    try {
        std::thread([shared] { remote_worker(shared); }).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
    return std::make_unique<RemoteSession>(std::move(shared));
}

void go_offline(RemoteSession& session) {
    session.stop();
    SessionShared& s = session.shared();
    (void)device_api(s.service, "offline", {{"connection_id", s.connection_id}}, s.token);
    session.wait_ended(1s);
}

} // namespace orlavin::remote
