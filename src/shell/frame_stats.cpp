#include "shell/frame_stats.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace orlavin::shell {

std::unique_ptr<FrameStats> FrameStats::from_environment() {
    const char* path = std::getenv("ORLAVIN_FRAME_STATS");
    if (path == nullptr || *path == '\0') {
        return nullptr;
    }
    // One write(2) of a whole line per frame onto an appending descriptor: a reader never
    // sees half a line, and a frame costs one system call.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "ORLAVIN_FRAME_STATS: cannot open %s: %s\n", path,
                     std::strerror(errno));
        return nullptr;
    }
    return std::unique_ptr<FrameStats>(new FrameStats(fd));
}

FrameStats::~FrameStats() {
    ::close(fd_);
}

void FrameStats::frame(Clock::time_point started, int rendered) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
    char line[48];
    const int size =
        std::snprintf(line, sizeof line, "%d %lld\n", rendered, static_cast<long long>(micros));
    if (size > 0 && ::write(fd_, line, static_cast<std::size_t>(size)) < 0) {
        // A test's file that cannot be written is the test's to notice; the frame goes on.
    }
}

} // namespace orlavin::shell
