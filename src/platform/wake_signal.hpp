#pragma once
// A one-way signal that threads wait on with a deadline: once raised it wakes every waiter at
// once and stays raised. Lock-free (a futex on Linux), so a waiting thread costs nothing until
// its deadline or the signal. Any thread may raise or wait.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace orlavin::platform {

class WakeSignal {
public:
    WakeSignal() = default;
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void raise();
    bool raised() const { return state_.load(std::memory_order_acquire) != 0; }
    // Sleeps until the signal is raised (true) or `deadline` has passed (false).
    bool wait_until(std::chrono::steady_clock::time_point deadline) const;

private:
    mutable std::atomic<std::uint32_t> state_{0};
};

} // namespace orlavin::platform
