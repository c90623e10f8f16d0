#pragma once
// Ping-sample history: every sample of a run on disk (one anonymous file of little-endian
// doubles per lane and host) and the last 100 per lane and host in memory. GUI thread only.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "platform/temp_files.hpp"
#include "run/run_types.hpp"

namespace orlavin::app {

// Samples kept in memory per lane and host, and the size of a history window.
inline constexpr std::size_t live_sample_limit = 100;

// One round-trip time in milliseconds, or none for a lost reply.
using Sample = std::optional<double>;

// Oldest first, at most 100 values: what a graph draws.
using SampleWindow = std::vector<Sample>;

// The whole history of one host in one lane: sample i is 8 bytes at offset 8·i.
struct SampleFile {
    platform::AnonymousFile file;
    std::uint64_t count = 0;
};

// Per lane: host to its last samples, oldest first.
using LiveSamples = std::array<std::map<std::string, std::deque<Sample>>, run::lane_count>;
// Per lane: host to its history file.
using SampleFiles = std::array<std::map<std::string, SampleFile>, run::lane_count>;

// Writes one sample into the host's history file of the lane (creating the file on the
// host's first sample); an error is the system's text and changes nothing.
platform::Status store_sample(SampleFiles& files, unsigned lane, const std::string& host,
                              Sample sample);

// Per lane: host to the number of its samples already dropped from memory, so that the kept
// samples can be numbered from the host's first one.
using DroppedSamples = std::array<std::map<std::string, std::uint64_t>, run::lane_count>;

// Adds one sample to the host's in-memory queue of the lane, dropping the oldest at 100;
// true when one was dropped.
bool keep_live_sample(LiveSamples& live, unsigned lane, const std::string& host, Sample sample);

// The samples from max(end − 100, 0) up to, not including, min(count, end).
platform::Result<SampleWindow> read_sample_window(const SampleFile& file, std::uint64_t end);

// For the graph: the host and its window ending at `end`, or nothing when it cannot be read.
std::optional<std::pair<std::string, SampleWindow>>
sample_window_of(const std::pair<const std::string, SampleFile>& entry, std::uint64_t end);

// The history windows a lane's graph shows, kept from frame to frame so that a frame reads a
// file only when the window's end moves, the host's file is new or it gained samples that fall
// inside the window. Emptied with the sample files at the start of a run.
struct HistoryWindows {
    struct Entry {
        std::string host;
        const SampleFile* file = nullptr;
        std::uint64_t stop = 0; // min(count, end) when read
        bool read = false;      // false: the read failed, the graph leaves the host out
        SampleWindow window;
    };
    std::optional<std::uint64_t> end;
    std::vector<Entry> entries; // in host order
    std::uint64_t file_reads = 0;
};

// Brings `windows` up to the lane's files for a window ending at `end`, reading only the hosts
// whose window changed; a host whose read fails is tried again at the next call.
void refresh_history_windows(HistoryWindows& windows,
                             const std::map<std::string, SampleFile>& files, std::uint64_t end);

} // namespace orlavin::app
