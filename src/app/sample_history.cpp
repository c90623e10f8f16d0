#include "app/sample_history.hpp"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

namespace orlavin::app {

namespace {

constexpr std::uint64_t lost_bits = 0x7FF8000000000000ULL;
constexpr std::uint64_t exponent_bits = 0x7FF0000000000000ULL;

std::array<char, 8> encode(Sample sample) {
    const std::uint64_t bits = sample ? std::bit_cast<std::uint64_t>(*sample) : lost_bits;
    std::array<char, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
    return bytes;
}

Sample decode(const char* bytes) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    // NaN and the infinities (all exponent bits set) are not round-trip times.
    if ((bits & exponent_bits) == exponent_bits) {
        return std::nullopt;
    }
    return std::bit_cast<double>(bits);
}

} // namespace

platform::Status store_sample(SampleFiles& files, unsigned lane, const std::string& host,
                              Sample sample) {
    assert(lane < run::lane_count);
    const std::array<char, 8> bytes = encode(sample);
    const std::string_view data(bytes.data(), bytes.size());
    auto& lane_files = files[lane];
    if (auto found = lane_files.find(host); found != lane_files.end()) {
        SampleFile& entry = found->second;
        platform::Status wrote = entry.file.write_at(8 * entry.count, data);
        if (wrote.ok()) {
            ++entry.count;
        }
        return wrote;
    }
    platform::Result<platform::AnonymousFile> created = platform::AnonymousFile::create();
    if (!created) {
        return platform::fail(created.error());
    }
    if (platform::Status wrote = created->write_at(0, data); !wrote.ok()) {
        return wrote;
    }
    lane_files.emplace(host, SampleFile{std::move(created).value(), 1});
    return {};
}

bool keep_live_sample(LiveSamples& live, unsigned lane, const std::string& host, Sample sample) {
    assert(lane < run::lane_count);
    std::deque<Sample>& queue = live[lane][host];
    const bool drop = queue.size() >= live_sample_limit;
    if (drop) {
        queue.pop_front();
    }
    queue.push_back(sample);
    return drop;
}

platform::Result<SampleWindow> read_sample_window(const SampleFile& file, std::uint64_t end) {
    const std::uint64_t start = end >= live_sample_limit ? end - live_sample_limit : 0;
    const std::uint64_t stop = std::min(file.count, end);
    const std::uint64_t n = stop >= start ? stop - start : 0;
    std::vector<char> bytes(static_cast<std::size_t>(8 * n));
    if (platform::Status read = file.file.read_exact_at(8 * start, bytes.data(), bytes.size());
        !read.ok()) {
        return platform::fail(read.error());
    }
    SampleWindow window;
    window.reserve(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        window.push_back(decode(bytes.data() + 8 * i));
    }
    return window;
}

std::optional<std::pair<std::string, SampleWindow>>
sample_window_of(const std::pair<const std::string, SampleFile>& entry, std::uint64_t end) {
    platform::Result<SampleWindow> window = read_sample_window(entry.second, end);
    if (!window) {
        return std::nullopt;
    }
    return std::pair{entry.first, std::move(window).value()};
}

void refresh_history_windows(HistoryWindows& windows,
                             const std::map<std::string, SampleFile>& files, std::uint64_t end) {
    const bool moved = windows.end != end || windows.entries.size() != files.size();
    if (moved) {
        windows.entries.resize(files.size());
        windows.end = end;
    }
    std::size_t i = 0;
    for (const auto& entry : files) {
        HistoryWindows::Entry& shown = windows.entries[i++];
        const std::uint64_t stop = std::min(entry.second.count, end);
        if (!moved && shown.read && shown.file == &entry.second && shown.host == entry.first &&
            shown.stop == stop) {
            continue;
        }
        ++windows.file_reads;
        shown.host = entry.first;
        shown.file = &entry.second;
        shown.stop = stop;
        platform::Result<SampleWindow> window = read_sample_window(entry.second, end);
        shown.read = window.ok();
        if (window) {
            shown.window = std::move(window).value();
        } else {
            shown.window.clear();
        }
    }
}

} // namespace orlavin::app
