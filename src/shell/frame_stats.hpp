#pragma once
// The frame record tests and benchmarks of the real program read: with ORLAVIN_FRAME_STATS
// set to a file path, one line per pass of the frame loop is appended to that file,
// "<windows rendered> <microseconds from the frame's start to the end of its last swap>",
// so that a test can tell frames that were drawn but not rendered from those that were. Unset
// or empty, nothing is written. Not meant for users. GUI thread only.

#include <chrono>
#include <memory>

namespace orlavin::shell {

class FrameStats {
public:
    using Clock = std::chrono::steady_clock;

    // Reads ORLAVIN_FRAME_STATS; null when it is unset, empty or the file cannot be opened
    // (said on standard error).
    static std::unique_ptr<FrameStats> from_environment();
    ~FrameStats();
    FrameStats(const FrameStats&) = delete;
    FrameStats& operator=(const FrameStats&) = delete;

    // One pass of the loop, begun at `started`, in which `rendered` windows were rendered.
    void frame(Clock::time_point started, int rendered);

private:
    explicit FrameStats(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace orlavin::shell
