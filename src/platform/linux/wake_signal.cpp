#include "platform/wake_signal.hpp"

#include <cerrno>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orlavin::platform {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex word is the atomic itself");

std::uint32_t* futex_word(std::atomic<std::uint32_t>& state) {
    return reinterpret_cast<std::uint32_t*>(&state);
}

} // namespace

void WakeSignal::raise() {
    state_.store(1, std::memory_order_release);
    syscall(SYS_futex, futex_word(state_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool WakeSignal::wait_until(std::chrono::steady_clock::time_point deadline) const {
    // steady_clock is CLOCK_MONOTONIC, the clock of an absolute FUTEX_WAIT_BITSET time-out.
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    const timespec until{static_cast<time_t>(since_epoch / 1'000'000'000),
                         static_cast<long>(since_epoch % 1'000'000'000)};
    while (!raised()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Sleeps only while the word is still 0: a raise between the check and the call makes
        // it return at once (EAGAIN).
        const long rc = syscall(SYS_futex, futex_word(state_), FUTEX_WAIT_BITSET_PRIVATE, 0u,
                                &until, nullptr, FUTEX_BITSET_MATCH_ANY);
        if (rc != 0 && errno == ETIMEDOUT) {
            return raised();
        }
    }
    return true;
}

} // namespace orlavin::platform
