/*
 * Runs the continuous ping of a run, from its header lines to the end of its threads. run_ping
 * writes the header, may hold for a while and then calls ping_scope, which starts one thread per
 * host and one for the gateway. Each thread runs ping_loop: it resolves once, opens one socket,
 * then repeats echo, output line, sample and sleep until the stop. The threads refer to signals
 * and a counter that live in ping_scope, so it joins them before it returns.
 */
#include "diagnostics/ping.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "diagnostics/resolve.hpp"
#include "platform/os_error.hpp"
#include "platform/threads.hpp"

namespace orlavin::diagnostics {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t echo_data_size = 32;
constexpr std::uint8_t echo_data_byte = 0x51;
constexpr std::chrono::milliseconds echo_timeout{1000};
constexpr std::chrono::seconds cycle_length{1};
constexpr std::chrono::milliseconds sleep_slice{25};
constexpr std::uint32_t status_timed_out = platform::icmp_status::timed_out;
constexpr std::chrono::seconds public_info_hold{5};
// Also the longest sleep between two looks at the stop flag during the hold.
constexpr std::chrono::milliseconds hold_step{50};

// Sleeps until `deadline` or the stop. With `stopping` (raised by ping_scope's watch of the
// flag) the thread wakes only then. Alone it looks at the flag in slices of at most 25 ms, the
// last one only as long as needed, so that the cycles do not drift; the slices end on one
// 25 ms grid of the monotonic clock.
void wait_until(Clock::time_point deadline, const run::StopFlag& stop,
                const platform::WakeSignal* stopping) {
    // The flag is not read on this path; the caller's loop has to test it after the wake.
    if (stopping != nullptr) {
        (void)stopping->wait_until(deadline);
        return;
    }
    while (!run::stopped(stop)) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return;
        }
        // The division rounds down and the +1 moves to the next multiple, so the tick lies after
        // `now`: 1012 ms gives 40 + 1 = 41 slices, or 1025 ms, and exactly 1025 ms gives 1050 ms.
        // Threads waiting at the same time thus wake on the same ticks.
        const Clock::time_point next_tick{(now.time_since_epoch() / sleep_slice + 1) *
                                          std::chrono::duration_cast<Clock::duration>(sleep_slice)};
        std::this_thread::sleep_until(std::min(next_tick, deadline));
    }
}

std::string time_text(std::uint32_t rtt_ms) {
    return rtt_ms == 0 ? "time<1ms" : "time=" + std::to_string(rtt_ms) + "ms";
}

} // namespace

// The pinged address, not the reply, decides which reply type comes back. An IPv4 reply reports
// the sender and size that the socket returned, while an IPv6 reply repeats the pinged address and
// the size that was sent.
EchoOutcome icmp_echo(EchoState& state) {
    static constexpr auto data = [] {
        std::array<std::uint8_t, echo_data_size> bytes{};
        bytes.fill(echo_data_byte);
        return bytes;
    }();
    const auto result = state.socket.echo(state.address, data, echo_timeout);
    if (const auto* failure = std::get_if<platform::EchoFailure>(&result)) {
        return EchoFailure{failure->status};
    }
    const auto& reply = std::get<platform::EchoReply>(result);
    if (state.address.is_v4()) {
        // A reply without a TTL is shown as "TTL=0".
        return Ipv4Reply{reply.rtt_ms, reply.ttl.value_or(0), reply.data_size, reply.from};
    }
    return Ipv6Reply{reply.rtt_ms, state.address, static_cast<std::uint16_t>(echo_data_size)};
}

std::string echo_line(const EchoOutcome& outcome) {
    if (const auto* v4 = std::get_if<Ipv4Reply>(&outcome)) {
        return "Reply from " + v4->address.to_string() +
               ": bytes=" + std::to_string(v4->data_size) + " " + time_text(v4->rtt_ms) +
               " TTL=" + std::to_string(v4->ttl);
    }
    if (const auto* v6 = std::get_if<Ipv6Reply>(&outcome)) {
        return "Reply from " + v6->address.to_string() +
               ": bytes=" + std::to_string(v6->data_size) + " " + time_text(v6->rtt_ms);
    }
    // With both reply types ruled out, the failure is the alternative left, so this get finds it.
    const auto status = std::get<EchoFailure>(outcome).status;
    if (status == status_timed_out) {
        return "Request timed out.";
    }
    return "ICMP error " + std::to_string(status);
}

// A failure gives an empty value rather than 0, so a lost echo cannot be mistaken for a fast one.
std::optional<double> echo_sample(const EchoOutcome& outcome) {
    std::uint32_t rtt_ms = 0;
    if (const auto* v4 = std::get_if<Ipv4Reply>(&outcome)) {
        rtt_ms = v4->rtt_ms;
    } else if (const auto* v6 = std::get_if<Ipv6Reply>(&outcome)) {
        rtt_ms = v6->rtt_ms;
    } else {
        return std::nullopt;
    }
    return rtt_ms == 0 ? 0.5 : static_cast<double>(rtt_ms);
}

std::optional<platform::IpAddress> ping_address(const std::vector<platform::IpAddress>& addresses) {
    const auto v4 = std::find_if(addresses.begin(), addresses.end(),
                                 [](const platform::IpAddress& a) { return a.is_v4(); });
    if (v4 != addresses.end()) {
        return *v4;
    }
    if (!addresses.empty()) {
        return addresses.front();
    }
    return std::nullopt;
}

// Everything that can end the loop early is done once, ahead of the first echo. A name that
// resolves to another address later is still pinged at the one chosen here.
void ping_loop(const std::string& host, unsigned lane, const run::EventSender& sender,
               const run::StopFlag& stop, const platform::WakeSignal* stopping) {
    std::vector<platform::IpAddress> addresses;
    try {
        addresses = resolve_with_timeout(host, stop);
    } catch (const std::system_error& error) {
        // No thread for the resolver: this destination ends as one whose ping thread could
        // not start, the others go on.
        run::send_output(sender, lane,
                         "[" + host + "] " + platform::os_error_text(error.code().value()) + "\n");
        return;
    }
    // Tested before the address, so that a stop during the lookup ends quietly instead of
    // reporting a host that could not be resolved.
    if (run::stopped(stop)) {
        return;
    }
    const auto address = ping_address(addresses);
    if (!address) {
        run::send_output(sender, lane, "[" + host + "] Could not resolve destination.\n");
        return;
    }
    auto socket = platform::IcmpSocket::open(address->family);
    if (!socket) {
        run::send_output(sender, lane, "[" + host + "] " + socket.error() + "\n");
        return;
    }
    // The socket was opened for the family of this same address; the two stay together for the
    // life of the thread.
    EchoState state{std::move(socket).value(), *address};

    while (!run::stopped(stop)) {
        // Taken before the echo so that its duration counts towards the cycle: a reply after 12 ms
        // leaves 988 ms to sleep, and a time-out that used up the full second leaves none, so the
        // next echo follows at once.
        const auto cycle_start = Clock::now();
        const auto outcome = icmp_echo(state);
        const std::string line = echo_line(outcome);
        run::send_output(sender, lane, "[" + host + "] " + line + "\n");
        // Sent for failures too, with an empty sample, so each cycle produces one.
        sender.send(run::events::PingSample{echo_sample(outcome), host, lane});
        if (lane == run::lane_first) {
            sender.send(run::events::PingLog{host, line + "\n"});
        }
        wait_until(cycle_start + cycle_length, stop, stopping);
    }
}

// Host and sender are taken by value and belong to the thread; the flag and the signal are
// references to objects that must outlive it.
void ping_host_job(std::string host, run::EventSender sender, const run::StopFlag& stop,
                   const platform::WakeSignal* stopping) {
    ping_loop(host, run::lane_first, sender, stop, stopping);
}

void ping_gateway_job(platform::IpAddress gateway, run::EventSender sender,
                      const run::StopFlag& stop, const platform::WakeSignal* stopping) {
    ping_loop(gateway.to_string(), run::lane_second, sender, stop, stopping);
}

void ping_scope(const std::vector<std::string>& hosts, const run::EventSender& sender,
                const run::StopFlag& stop, const std::optional<platform::IpAddress>& gateway) {
    // The ping threads sleep between cycles until `stopping` is raised; this thread watches the
    // flag for all of them, so a run of many hosts wakes 40 times a second rather than 40 times
    // per host. `all_ended` is raised by the last thread that returns early.
    platform::WakeSignal stopping;
    // Both signals and the counter are declared ahead of the thread vector. Locals are destroyed
    // in reverse order, so the threads are joined while these still exist; moving the vector above
    // them would leave running threads with dangling references.
    platform::WakeSignal all_ended;
    std::atomic<std::size_t> running{0};
    // Joined when the vector goes out of scope: the run goes on only after every thread ended.
    std::vector<std::jthread> threads;
    // One more than the hosts, for the gateway, so adding a thread does not reallocate the vector.
    threads.reserve(hosts.size() + 1);
    const auto start = [&](const std::string& label, unsigned lane, auto&& job) {
        // Counted before the thread exists: a job that ended at once would otherwise decrement
        // first and wrap the unsigned counter below zero.
        ++running;
        try {
            threads.push_back(platform::start_thread([&, job = std::forward<decltype(job)>(job)] {
                job(&stopping);
                if (--running == 0) {
                    all_ended.raise();
                }
            }));
        } catch (const std::system_error& error) {
            // Takes back the count of a thread that never ran, or the loop below would wait for it
            // until the stop. The other destinations still start.
            --running;
            run::send_output(sender, lane,
                             "[" + label + "] " + platform::os_error_text(error.code().value()) +
                                 "\n");
        }
    };
    for (const auto& host : hosts) {
        // The closure copies the host and the sender and refers only to the flag, which the caller
        // keeps alive until ping_scope returns.
        start(host, run::lane_first, [&stop, host, sender](const platform::WakeSignal* signal) {
            ping_host_job(host, sender, stop, signal);
        });
    }
    if (gateway) {
        start(gateway->to_string(), run::lane_second,
              [&stop, address = *gateway, sender](const platform::WakeSignal* signal) {
                  ping_gateway_job(address, sender, stop, signal);
              });
    } else {
        run::send_output(sender, run::lane_second, "Default IPv4 gateway unavailable.\n");
    }
    // With no thread started the count is zero and the loop is skipped. Otherwise a stop is
    // noticed after about 25 ms at the latest.
    while (running > 0 && !run::stopped(stop)) {
        (void)all_ended.wait_until(Clock::now() + sleep_slice);
    }
    // Has to come before the vector is destroyed: sleeping threads do not watch the flag
    // themselves, so without it the join would wait for each one's cycle to run out. A thread in
    // the middle of an echo finishes that first.
    stopping.raise();
}

std::string ping_destination_lines(const std::vector<std::string>& hosts) {
    std::string lines;
    for (const auto& host : hosts) {
        lines += "Ping destination : " + host + "\n";
    }
    return lines;
}

// Blocks the calling thread for the whole ping part.
void run_ping(const run::RunConfig& config, const std::vector<std::string>& hosts,
              Clock::time_point run_start, const std::optional<platform::IpAddress>& gateway,
              const run::EventSender& sender, const run::StopFlag& stop) {
    run::send_output(sender, run::lane_info,
                     "Orlavin continuous ping\n" + ping_destination_lines(hosts) +
                         "Include DNS Lookup : " + (config.include_nslookup ? "yes" : "no") + "\n");
    // The hold counts from the start of the run, so time already spent is deducted: entered 3.2 s
    // into the run it lasts 1.8 s, and after 5 s or more it is skipped.
    if (config.public_info) {
        // With the public-IP lookup shown, the pings start no sooner than 5 s into the run.
        const auto hold_end = run_start + public_info_hold;
        while (true) {
            // Looked at before the clock, so a stop seen as the hold runs out still returns before
            // any thread is started.
            if (run::stopped(stop)) {
                return;
            }
            const auto now = Clock::now();
            if (now >= hold_end) {
                break;
            }
            // The last step is cut to what is left, for example 30 ms instead of 50 ms, so that
            // the hold does not overrun by a whole step.
            std::this_thread::sleep_for(std::min<Clock::duration>(hold_step, hold_end - now));
        }
    }
    ping_scope(hosts, sender, stop, gateway);
}

} // namespace orlavin::diagnostics
