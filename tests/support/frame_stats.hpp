#pragma once
// The frame lines a program started with ORLAVIN_FRAME_STATS=<file> appends, one per pass of
// its frame loop: "<windows rendered> <microseconds from the frame's start to its end>".

#include <filesystem>
#include <vector>

namespace orlavin::test {

struct FrameLine {
    int rendered = 0;
    long micros = 0;
};

// Every whole line of the file (none when it cannot be read).
std::vector<FrameLine> read_frame_lines(const std::filesystem::path& file);

// How many lines of `lines` from index `from` on rendered at least one window.
long rendered_since(const std::vector<FrameLine>& lines, std::size_t from);

// The median duration, in milliseconds, of the rendered frames from index `from` on; 0 for none.
double rendered_p50_ms(const std::vector<FrameLine>& lines, std::size_t from);

} // namespace orlavin::test
