/*
 * Parses a frame log into records and derives a count and a median from those that rendered
 * something. Both statistics take a start index, so a caller can leave out earlier frames.
 */
#include "support/frame_stats.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace orlavin::test {

std::vector<FrameLine> read_frame_lines(const std::filesystem::path& file) {
    std::vector<FrameLine> lines;
    std::ifstream in(file);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        FrameLine line;
        // A line lacking either number, such as a half-written last one, is skipped.
        if (fields >> line.rendered >> line.micros) {
            lines.push_back(line);
        }
    }
    return lines;
}

long rendered_since(const std::vector<FrameLine>& lines, std::size_t from) {
    long count = 0;
    for (std::size_t i = from; i < lines.size(); ++i) {
        count += lines[i].rendered > 0 ? 1 : 0;
    }
    return count;
}

double rendered_p50_ms(const std::vector<FrameLine>& lines, std::size_t from) {
    std::vector<long> times;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].rendered > 0) {
            times.push_back(lines[i].micros);
        }
    }
    if (times.empty()) {
        return 0.0;
    }
    // Only the middle element needs its sorted place. For an even count this is the upper middle:
    // 1000, 2000, 3000 and 4000 give 3.0 ms.
    std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2),
                     times.end());
    return static_cast<double>(times[times.size() / 2]) / 1000.0;
}

} // namespace orlavin::test
