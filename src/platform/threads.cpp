#include "platform/threads.hpp"

#include <atomic>
#include <cerrno>
#include <system_error>

namespace orlavin::platform {

namespace {

constexpr int unlimited = -1;

// Starts still allowed while a FailThreadStarts lives; `unlimited` otherwise.
std::atomic<int>& allowance() {
    static std::atomic<int> left{unlimited};
    return left;
}

} // namespace

void check_thread_start() {
    auto& left = allowance();
    int now = left.load();
    while (now != unlimited) {
        if (now == 0) {
            throw std::system_error(std::error_code(EAGAIN, std::generic_category()));
        }
        if (left.compare_exchange_weak(now, now - 1)) {
            return;
        }
    }
}

FailThreadStarts::FailThreadStarts(int allowed) {
    allowance().store(allowed < 0 ? 0 : allowed);
}

FailThreadStarts::~FailThreadStarts() {
    allowance().store(unlimited);
}

} // namespace orlavin::platform
