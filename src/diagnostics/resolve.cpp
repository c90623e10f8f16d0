/*
 * Resolves a host name without letting a slow system lookup hold the run. The lookup runs on a
 * detached thread that owns its data and reports through a channel, while the caller waits in
 * short steps and checks the stop flag and the deadline between them.
 */
#include "diagnostics/resolve.hpp"

#include "platform/channel.hpp"
#include "platform/resolver.hpp"
#include "platform/threads.hpp"

namespace orlavin::diagnostics {

namespace {

using Addresses = std::vector<platform::IpAddress>;

void resolve_host_thread(std::string host, platform::Sender<Addresses> reply) {
    auto result = platform::resolve_host(host);
    // A failed lookup still sends an empty list, so the waiting side returns at once instead of
    // running to its limit.
    reply.send(result.ok() ? std::move(result).value() : Addresses{});
}

} // namespace

std::vector<platform::IpAddress> resolve_with_timeout(const std::string& host,
                                                      const run::StopFlag& stop,
                                                      std::chrono::milliseconds limit) {
    if (auto literal = platform::parse_ip_address(host)) {
        return {*literal};
    }
    auto [reply, answers] = platform::make_channel<Addresses>(1);
    // Detached: the system resolver cannot be interrupted, so a late answer simply finds the
    // receiver gone and the thread ends on its own.
    platform::start_detached_thread([host, reply = std::move(reply)]() mutable {
        // The thread can outlive the call, so the lambda holds its own copy of the host, never the
        // caller's reference.
        resolve_host_thread(host, std::move(reply));
    });

    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!run::stopped(stop)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            break;
        }
        // The last step is cut to the time left: a limit of 120 ms waits 50, 50, then 20.
        const auto step = std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), deadline - now);
        if (auto addresses = answers.recv_for(step)) {
            return std::move(*addresses);
        }
        // Checked after the receive, so an answer already delivered is taken before a closed
        // channel ends the wait.
        if (answers.closed()) {
            break;
        }
    }
    return {};
}

} // namespace orlavin::diagnostics
