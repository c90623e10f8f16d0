#pragma once
// Starting the engine's threads. They start through here so that a test can make a start fail
// the way a system out of threads does (std::system_error, EAGAIN); otherwise these are plain
// std::jthread and detached std::thread starts. Used from any thread.

#include <thread>
#include <utility>

namespace orlavin::platform {

// Throws std::system_error (EAGAIN) while a FailThreadStarts has used up its allowance.
void check_thread_start();

// A joined thread running `body`; throws std::system_error when it cannot be started.
template <typename Body>
std::jthread start_thread(Body&& body) {
    check_thread_start();
    return std::jthread(std::forward<Body>(body));
}

// A detached thread running `body`; throws std::system_error when it cannot be started.
template <typename Body>
void start_detached_thread(Body&& body) {
    check_thread_start();
    std::thread(std::forward<Body>(body)).detach();
}

// Test seam: while one lives, the first `allowed` starts through this header succeed and every
// later one fails. One at a time.
class FailThreadStarts {
public:
    explicit FailThreadStarts(int allowed);
    ~FailThreadStarts();
    FailThreadStarts(const FailThreadStarts&) = delete;
    FailThreadStarts& operator=(const FailThreadStarts&) = delete;
};

} // namespace orlavin::platform
