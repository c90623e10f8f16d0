/*
 * These tests store samples with store_sample, which keeps one file per host inside each numbered
 * lane, and read them back as windows. read_sample_window does the reading, sample_window_of turns
 * one lane entry into a host with its window, and refresh_history_windows keeps a lane's windows
 * between calls. A window covers at most the 100 positions before a requested end, and a file's
 * count decides how many of those exist. The helpers store each sample's index as its value, so an
 * expected window can be written as a plain number range.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "app/sample_history.hpp"

using namespace orlavin::app;

namespace {

// The value at position i is i itself. The count must be at least 1, because at("h") finds an
// entry only after a store. EXPECT is used because the ASSERT macros cannot return from a function
// that gives back a value.
SampleFile file_with(std::uint64_t count) {
    SampleFiles files;
    for (std::uint64_t i = 0; i < count; ++i) {
        EXPECT_TRUE(store_sample(files, 1, "h", static_cast<double>(i)).ok());
    }
    return std::move(files[1].at("h"));
}

// Lost samples become -1, a value these tests never store, so a sample lost by mistake shows up in
// the comparison.
std::vector<double> values(const SampleWindow& window) {
    std::vector<double> out;
    for (const Sample& s : window) {
        out.push_back(s.value_or(-1));
    }
    return out;
}

// Half-open: range(20, 120) gives 20 to 119, the 100 values of a full window ending at 120.
std::vector<double> range(double from, double to) {
    std::vector<double> out;
    for (double v = from; v < to; ++v) {
        out.push_back(v);
    }
    return out;
}

} // namespace

TEST(SampleHistory, FirstSampleCreatesTheFileAndLaterOnesFollowIt) {
    SampleFiles files;
    ASSERT_TRUE(store_sample(files, 2, "10.0.0.1", 12.5).ok());
    ASSERT_EQ(files[2].size(), 1u);
    EXPECT_EQ(files[2].at("10.0.0.1").count, 1u);
    ASSERT_TRUE(store_sample(files, 2, "10.0.0.1", std::nullopt).ok());
    const SampleFile& file = files[2].at("10.0.0.1");
    EXPECT_EQ(file.count, 2u);
    char bytes[8];
    // Each sample takes 8 bytes, so the second one starts at offset 8.
    ASSERT_TRUE(file.file.read_exact_at(8, bytes, 8).ok());
    const unsigned char lost[8] = {0, 0, 0, 0, 0, 0, 0xF8, 0x7F};
    EXPECT_EQ(std::memcmp(bytes, lost, 8), 0) << "a lost reply is the quiet NaN, little-endian";
    ASSERT_TRUE(file.file.read_exact_at(0, bytes, 8).ok());
    // 12.5 is 1.5625 times 2 to the power 3, which is 0x4029000000000000 as a double; lowest byte
    // first puts 0x29 and 0x40 last.
    const unsigned char twelve_and_a_half[8] = {0, 0, 0, 0, 0, 0, 0x29, 0x40};
    EXPECT_EQ(std::memcmp(bytes, twelve_and_a_half, 8), 0);
    EXPECT_TRUE(files[0].empty() && files[1].empty());
}

TEST(SampleHistory, LiveQueueKeepsTheLastHundredWhileTheFileKeepsAll) {
    LiveSamples live;
    SampleFiles files;
    // One sample more than the queue holds: 1.0 is pushed out, so the front becomes 2.0.
    for (int i = 1; i <= 101; ++i) {
        keep_live_sample(live, 1, "h", static_cast<double>(i));
        ASSERT_TRUE(store_sample(files, 1, "h", static_cast<double>(i)).ok());
    }
    const auto& queue = live[1].at("h");
    ASSERT_EQ(queue.size(), 100u);
    EXPECT_EQ(queue.front(), 2.0);
    EXPECT_EQ(queue.back(), 101.0);
    EXPECT_EQ(files[1].at("h").count, 101u);
}

TEST(SampleHistory, WindowsEndingAt) {
    struct Case {
        std::uint64_t count;
        std::uint64_t end;
        std::vector<double> expected;
    };
    // The start is counted back from the requested end, not from the count. With 180 samples and
    // end 250 the window starts at 150 and stops at 180, giving 30 values; with 50 samples and end
    // 200 it would start at 100, past the last sample, and is empty without being an error.
    const std::vector<Case> cases = {
        {300, 40, range(0, 40)},
        {300, 250, range(150, 250)},
        {180, 250, range(150, 180)},
        {300, 100, range(0, 100)},
        {50, 200, {}},
        {300, 0, {}},
        {100, 100, range(0, 100)},
    };
    for (const Case& c : cases) {
        SampleFile file = file_with(c.count);
        auto window = read_sample_window(file, c.end);
        ASSERT_TRUE(window.ok()) << window.error();
        EXPECT_EQ(values(*window), c.expected) << "count " << c.count << ", end " << c.end;
    }
}

TEST(SampleHistory, NaNAndInfinityReadBackAsLost) {
    SampleFiles files;
    // 0.0 is a real reading and must not be taken for a lost one.
    const std::vector<Sample> stored = {std::nullopt, std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(), 0.0, 3.25};
    for (const Sample& s : stored) {
        ASSERT_TRUE(store_sample(files, 0, "g", s).ok());
    }
    auto window = read_sample_window(files[0].at("g"), 5);
    ASSERT_TRUE(window.ok());
    ASSERT_EQ(window->size(), 5u);
    EXPECT_FALSE((*window)[0].has_value());
    EXPECT_FALSE((*window)[1].has_value());
    EXPECT_FALSE((*window)[2].has_value());
    EXPECT_EQ((*window)[3], 0.0);
    EXPECT_EQ((*window)[4], 3.25);
}

TEST(SampleHistory, AWindowOfAShortFileFailsAndTheGraphLeavesTheHostOut) {
    SampleFiles files;
    ASSERT_TRUE(store_sample(files, 1, "h", 1.0).ok());
    // A reference to the stored entry, so changing count here affects both calls below.
    auto& entry = *files[1].find("h");
    entry.second.count = 5; // claims more samples than the file holds
    EXPECT_FALSE(read_sample_window(entry.second, 5).ok());
    EXPECT_FALSE(sample_window_of(entry, 5).has_value());
    entry.second.count = 1;
    // An end beyond the count is no failure: the window just holds the one sample there is.
    auto shown = sample_window_of(entry, 5);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->first, "h");
    EXPECT_EQ(values(shown->second), std::vector<double>{1.0});
}

TEST(SampleHistory, HistoryWindowsAreReadAgainOnlyWhenTheirWindowChanges) {
    SampleFiles files;
    for (int i = 0; i < 150; ++i) {
        ASSERT_TRUE(store_sample(files, 1, "a", static_cast<double>(i)).ok());
        // The offset of 1000 makes a mix-up of the two hosts visible.
        ASSERT_TRUE(store_sample(files, 1, "b", static_cast<double>(1000 + i)).ok());
    }
    HistoryWindows windows;
    // file_reads is a running total over all refreshes of this object, so the checks below look at
    // how much it grows.
    refresh_history_windows(windows, files[1], 120);
    ASSERT_EQ(windows.entries.size(), 2u);
    EXPECT_EQ(windows.file_reads, 2u);
    EXPECT_EQ(windows.entries[0].host, "a");
    EXPECT_EQ(values(windows.entries[0].window), range(20, 120));
    EXPECT_EQ(values(windows.entries[1].window), range(1020, 1120));

    // The same position: every window on screen is kept.
    refresh_history_windows(windows, files[1], 120);
    EXPECT_EQ(windows.file_reads, 2u);
    // New samples after the window's end change nothing shown.
    ASSERT_TRUE(store_sample(files, 1, "a", 150.0).ok());
    refresh_history_windows(windows, files[1], 120);
    EXPECT_EQ(windows.file_reads, 2u);

    // A window reaching past a host's count takes in that host's new samples only.
    refresh_history_windows(windows, files[1], 200);
    // Both windows now start at 100 instead of 20, so both hosts are read: 2 + 2.
    EXPECT_EQ(windows.file_reads, 4u);
    EXPECT_EQ(values(windows.entries[0].window), range(100, 151));
    ASSERT_TRUE(store_sample(files, 1, "b", 1150.0).ok());
    refresh_history_windows(windows, files[1], 200);
    // Only "b" gained a sample inside the window, which adds a single read.
    EXPECT_EQ(windows.file_reads, 5u);
    EXPECT_EQ(values(windows.entries[1].window), range(1100, 1151));

    // A new host: the lane's windows are read again.
    ASSERT_TRUE(store_sample(files, 1, "0", 7.0).ok());
    refresh_history_windows(windows, files[1], 200);
    ASSERT_EQ(windows.entries.size(), 3u);
    // Entries are ordered by host, and "0" sorts before "a". Its only sample lies before position
    // 100, so its window is empty.
    EXPECT_EQ(windows.entries[0].host, "0");
    EXPECT_EQ(values(windows.entries[0].window), std::vector<double>{});
}

TEST(SampleHistory, AHistoryWindowThatFailsIsLeftOutAndTriedAgain) {
    SampleFiles files;
    ASSERT_TRUE(store_sample(files, 1, "h", 1.0).ok());
    files[1].at("h").count = 5; // claims more samples than the file holds
    HistoryWindows windows;
    refresh_history_windows(windows, files[1], 100);
    ASSERT_EQ(windows.entries.size(), 1u);
    // The failed host keeps its entry, marked as not read, and the next refresh at the same
    // position tries it again.
    EXPECT_FALSE(windows.entries[0].read);
    files[1].at("h").count = 1;
    refresh_history_windows(windows, files[1], 100);
    EXPECT_TRUE(windows.entries[0].read);
    EXPECT_EQ(values(windows.entries[0].window), std::vector<double>{1.0});
    // The failed attempt counts as a read too.
    EXPECT_EQ(windows.file_reads, 2u);
}
