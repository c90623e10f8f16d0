#pragma once
// The types that cross between the desktop side and a run: the run configuration, the
// stop flag, and the RunEvent messages that carry every line back to the GUI thread.
// Header-only, so that the other engine modules can send events without linking the driver.

#include <atomic>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/channel.hpp"
#include "targets/targets.hpp"

namespace orlavin::run {

using targets::Target;

enum class Operation : std::uint8_t { Trace = 0, Ping = 1, Nat = 2 };

// "trace", "ping" or "nat".
constexpr std::string_view operation_word(Operation operation) {
    switch (operation) {
    case Operation::Ping:
        return "ping";
    case Operation::Nat:
        return "nat";
    case Operation::Trace:
        break;
    }
    return "trace";
}

// The operation named by its JSON word; nothing for any other text.
constexpr std::optional<Operation> operation_from_word(std::string_view word) {
    for (Operation op : {Operation::Trace, Operation::Ping, Operation::Nat}) {
        if (operation_word(op) == word) {
            return op;
        }
    }
    return std::nullopt;
}

struct RunConfig {
    std::vector<Target> targets;
    std::filesystem::path tracetcp_path;
    bool public_info = false;
    bool include_local_info = false;
    bool include_nslookup = false;
    bool trace_all_ips = false;
    bool enable_tracert = false;
    bool enable_tracetcp = false;
    Operation operation = Operation::Trace;
};

// One per run, created false; the desktop side sets it, the engine only reads it.
using StopFlag = std::atomic<bool>;

inline bool stopped(const StopFlag& stop) {
    return stop.load(std::memory_order_relaxed);
}

// Output lanes of every run.
inline constexpr unsigned lane_info = 0;
inline constexpr unsigned lane_first = 1;  // ICMP trace, destination pings, STUN transcript
inline constexpr unsigned lane_second = 2; // TCP trace, gateway ping, NAT summary and advice
inline constexpr unsigned lane_count = 3;

// Identifies one trace job's transcript; the report lists transcripts in key order.
struct JobKey {
    std::uint64_t destination_index = 0;
    std::uint64_t address_no = 0;
    std::uint64_t lane = 0;
    std::uint64_t port_index = 0;

    auto operator<=>(const JobKey&) const = default;
};

namespace events {

struct Output {
    std::string text;
    unsigned lane = 0;
};
struct JobOutput {
    std::string lane_text;
    std::string job_text;
    JobKey key;
};
struct Progress {
    unsigned lane = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
struct CommandFailed {};
struct PublicIp {
    std::string address;
};
struct HostSeen {
    std::uint32_t address = 0; // IPv4 address, host byte order (a.b.c.d = a << 24 | ...)
};
struct PingSample {
    std::optional<double> rtt_ms; // absent: lost
    std::string host;
    unsigned lane = 0;
};
struct PingLog {
    std::string host;
    std::string line;
};
struct NatAdvice {
    std::uint8_t index = 0;
};
struct Finished {};

} // namespace events

using RunEvent =
    std::variant<events::Output, events::JobOutput, events::Progress, events::CommandFailed,
                 events::PublicIp, events::HostSeen, events::PingSample, events::PingLog,
                 events::NatAdvice, events::Finished>;

using EventSender = platform::Sender<RunEvent>;
using EventReceiver = platform::Receiver<RunEvent>;

// Sends Output; a gone receiver is ignored.
inline void send_output(const EventSender& sender, unsigned lane, std::string text) {
    sender.send(events::Output{std::move(text), lane});
}

// Sends JobOutput with owned texts.
inline void send_job_output(const EventSender& sender, JobKey key, std::string lane_text,
                            std::string job_text) {
    sender.send(events::JobOutput{std::move(lane_text), std::move(job_text), key});
}

// Sends JobOutput, copying borrowed texts into the event.
inline void send_job_output_str(const EventSender& sender, JobKey key, std::string_view lane_text,
                                std::string_view job_text) {
    sender.send(events::JobOutput{std::string(lane_text), std::string(job_text), key});
}

} // namespace orlavin::run
