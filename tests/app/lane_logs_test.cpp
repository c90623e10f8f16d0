/*
 * Tests the size-capped lane logs kept in memory, the lane files that hold the whole output, and
 * the reader that joins those files into one report. Most reader tests put a new storage into a
 * DesktopApp, append lines to lanes 0 to 2, choose last_operation and compare the whole stream.
 * The expected texts therefore also fix the separators between lanes, empty lanes included.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app/desktop_app.hpp"
#include "app/lane_logs.hpp"
#include "app/report_files.hpp"
#include "support/test_support.hpp"

using namespace orlavin;
using namespace orlavin::app;

namespace {

std::string read_all(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The size counts the line feed, so it must be at least 1; at 0 the subtraction would wrap around.
std::string line_of(std::size_t size) {
    return std::string(size - 1, 'x') + "\n";
}

} // namespace

TEST(AppendCapped, CutsOnlyPastTheLimitAtALineOrCharacterBoundary) {
    struct Case {
        const char* name;
        std::string before;
        std::string text;
        std::string expected_start; // what the kept log begins with
        std::size_t expected_size;
    };
    const std::string no_newline(44'001, 'b');
    // 3-byte characters straddling the cut point: 44,001 bytes total, cut at byte 4,001.
    std::string wide = "z";
    // One byte and 14,667 characters of three bytes make 44,002 bytes. The last 40,000 would begin
    // at byte 4,002, the final byte of a character, so the kept text begins at 4,003 and has
    // 39,999 bytes.
    for (int i = 0; i < 14'667; ++i) {
        wide += "\xE2\x82\xAC";
    }
    // The second case has 44,001 bytes, which puts the cut point at byte 4,001, among the e's. The
    // next line feed is byte 4,010, so the 39,990 f's behind it remain. In the third case byte
    // 4,001 is itself the line feed and goes too, leaving 39,999.
    const std::vector<Case> cases = {
        {"exactly the limit is kept whole", std::string(44'000, 'c'), "", "ccc", 44'000},
        {"one byte over cuts behind the first line feed after the cut point",
         std::string(4'000, 'd') + std::string(10, 'e') + "\n" + std::string(39'990, 'f'), "",
         "fff", 39'990},
        {"a line feed right at the cut point", std::string(4'001, 'd') + "\n",
         std::string(39'999, 'g'), "ggg", 39'999},
        {"no line feed keeps the last 40,000 bytes", "", no_newline, "bbb", 40'000},
        {"a character is never split", "", wide, "\xE2\x82\xAC", 39'999},
    };
    for (const Case& c : cases) {
        std::string log = c.before;
        append_capped(log, c.text);
        EXPECT_EQ(log.size(), c.expected_size) << c.name;
        EXPECT_EQ(log.substr(0, c.expected_start.size()), c.expected_start) << c.name;
    }
}

// The lines add up to 48,890 bytes, more than the 44,000 kept whole above, so at least one cut
// happens. The last check shows that it left no partial line at the front.
TEST(AppendCapped, ALongRunStaysBoundedAndEndsWithTheNewestText) {
    std::string log;
    for (int i = 0; i < 5'000; ++i) {
        append_capped(log, "line " + std::to_string(i) + "\n");
        ASSERT_LE(log.size(), lane_log_limit);
    }
    EXPECT_TRUE(log.ends_with("line 4999\n"));
    EXPECT_TRUE(log.starts_with("line "));
}

TEST(ReportReader, BeforeTheFirstRunThereIsNothingToRead) {
    DesktopApp app;
    auto reader = open_report_reader(app);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error(), "Run a test first.");
}

TEST(ReportReader, JoinsLanesOrTranscriptsByOperation) {
    DesktopApp app;
    auto storage = open_report_storage();
    ASSERT_TRUE(storage.ok()) << storage.error();
    app.report_storage = std::move(storage).value();
    append_output_line(app, 0, "info\n");
    append_output_line(app, 1, "left\n");
    append_output_line(app, 2, "right\n");
    EXPECT_EQ(app.lane_logs[1], "left\n");

    app.last_operation = run::Operation::Ping;
    auto ping = open_report_reader(app);
    ASSERT_TRUE(ping.ok());
    EXPECT_EQ(read_all(**ping), "info\n\nleft\n\nright\n");

    app.last_operation = run::Operation::Trace;
    auto plain_trace = open_report_reader(app);
    ASSERT_TRUE(plain_trace.ok());
    // A trace without job transcripts falls back to the three lanes, joined as for a ping.
    EXPECT_EQ(read_all(**plain_trace), "info\n\nleft\n\nright\n");

    // Inserted out of order on purpose: the report follows the keys, compared member by member,
    // which gives A, C, B. Transcripts replace lanes 1 and 2, while lane 0 still comes first.
    app.job_transcripts[{1, 0, 2, 0}] = "B";
    app.job_transcripts[{0, 1, 1, 0}] = "A";
    app.job_transcripts[{1, 0, 1, 3}] = "C";
    auto trace = open_report_reader(app);
    ASSERT_TRUE(trace.ok());
    EXPECT_EQ(read_all(**trace), "info\nACB");
}

TEST(ReportReader, EveryStreamStartsAtTheBeginningAndSeesLaterWrites) {
    DesktopApp app;
    app.report_storage = open_report_storage().value();
    app.last_operation = run::Operation::Nat;
    append_output_line(app, 0, "one");
    auto first = open_report_reader(app);
    ASSERT_TRUE(first.ok());
    append_output_line(app, 0, "two");
    auto second = open_report_reader(app);
    ASSERT_TRUE(second.ok());
    // The second reader is drained first. The first must still deliver everything, so the two
    // cannot share a read position. The two line feeds at the end are the separators before the
    // empty lanes 1 and 2.
    EXPECT_EQ(read_all(**second), "onetwo\n\n");
    EXPECT_EQ(read_all(**first), "onetwo\n\n");
}

TEST(ReportReader, AFailedStorageWriteIsReportedByEveryLaterRead) {
    DesktopApp app;
    app.report_storage = open_report_storage().value();
    // Set by hand while the storage itself works, so the refusal can only come from this stored
    // error.
    app.report_write_error =
        "No space left on device (os error 28) in a temporary file in \"/tmp\"";
    auto reader = open_report_reader(app);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error(), *app.report_write_error);
}

// The lane files have no name in the temporary folder, so a killed run leaves nothing there;
// the system frees them when the storage is dropped.
TEST(ReportStorage, LaneFilesHaveNoNameAndAreFreedWhenDropped) {
    test::TempDir dir;
    const char* old_tmpdir = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string kept = old_tmpdir != nullptr ? old_tmpdir : "";
    setenv("TMPDIR", dir.path().c_str(), 1);
    {
        auto storage = open_report_storage();
        ASSERT_TRUE(storage.ok()) << storage.error();
        ASSERT_TRUE(storage->lanes[1].append("reply from 127.0.0.1\n").ok());
        // The folder lists nothing although three files in it are open, one for each lane.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
        const auto open = test::open_files_in(dir.path());
        ASSERT_EQ(open.size(), 3u);
        bool found = false;
        for (const auto& path : open) {
            // Looks for the lane by its content, so the order in which the open files are listed
            // does not matter.
            found = found || test::read_file(path) == "reply from 127.0.0.1\n";
        }
        EXPECT_TRUE(found);
    }
    EXPECT_TRUE(test::open_files_in(dir.path()).empty());
    if (old_tmpdir != nullptr) {
        setenv("TMPDIR", kept.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

// The 2,000 lines come to 100,890 bytes, more than twice the cap, so the log must drop text that
// the report still has to contain. The line feeds around the expected text separate lane 1 from
// the empty lanes 0 and 2.
TEST(ReportStorage, OutputGoesWholeToTheFileWhileTheLogIsCapped) {
    DesktopApp app;
    app.report_storage = open_report_storage().value();
    app.last_operation = run::Operation::Ping;
    std::string expected;
    for (int i = 0; i < 2'000; ++i) {
        const std::string text = "reply " + std::to_string(i) + " " + line_of(40);
        append_output_line(app, 1, text);
        expected += text;
    }
    EXPECT_LE(app.lane_logs[1].size(), lane_log_limit);
    auto reader = open_report_reader(app);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(read_all(**reader), "\n" + expected + "\n");
}
