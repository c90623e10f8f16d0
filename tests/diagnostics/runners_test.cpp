/*
 * Runs a script, fake_tool.sh, through the command runners and checks the text they pass on, the
 * notes they add and the outcome they report. run_fake collects the pieces handed to its callback,
 * while the streamed runner sends them over a channel as events. The tests that leave child
 * processes behind have each child's pid written to a file, which read_pid waits for and
 * process_ended then looks up in /proc. decode_chunk is checked on its own with a table of byte
 * sequences.
 */
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/runners.hpp"
#include "support/test_support.hpp"

using namespace orlavin::diagnostics;
namespace run = orlavin::run;
using namespace std::chrono_literals;
using orlavin::test::fixture;

namespace {

const std::string fake_tool = fixture("fake_tool.sh").string();

// What one run gave: the pieces joined in order of arrival, notes included, and the outcome.
struct Captured {
    std::string text;
    CommandOutcome outcome;
};

// The default limit of 10 seconds is far above what the quick modes need, so a test of the time
// limit has to pass its own.
Captured run_fake(const std::vector<std::string>& args, const run::StopFlag& stop,
                  std::chrono::milliseconds limit = 10s) {
    Captured result;
    result.outcome = run_command(fake_tool, args, stop, limit,
                                 [&](std::string piece) { result.text.append(piece); });
    return result;
}

// A process that has been ended: gone from /proc, or a zombie waiting for its parent.
bool process_ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No stat file to read means the process is gone.
    if (!std::getline(stat, line)) {
        return true;
    }
    // The program name stands in parentheses and may itself contain spaces or a closing one, so
    // the search starts from the end. The state letter is two characters further: in "123 (sh) Z
    // 1" the parenthesis is at index 7 and Z at 9.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Polls because the child may not have written its pid yet. The result stays 0 if no number ever
// appears, so callers check for more than 0 before they use it.
int read_pid(const std::filesystem::path& file) {
    int pid = 0;
    orlavin::test::wait_until([&] {
        std::ifstream in(file);
        return static_cast<bool>(in >> pid);
    });
    return pid;
}

} // namespace

// Only a carriage return directly before a line feed is dropped, so "\r\r\n" keeps its first one,
// and one at the end of a chunk stays. Bytes that are not valid UTF-8 become the replacement
// character EF BF BD.
TEST(DecodeChunk, Table) {
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain", "plain"},
        {"a\r\nb\r\n", "a\nb\n"},
        {"lone\rcr", "lone\rcr"},
        {"\r\r\n", "\r\n"},
        {"end\r", "end\r"},
        {"\xE2\x82\xAC ok", "\xE2\x82\xAC ok"},
        {"\xFF", "\xEF\xBF\xBD"},
        // A truncated sequence is one replacement, the byte after it stands on its own.
        {"\xE2\x82x", "\xEF\xBF\xBDx"},
        {"\xE2", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_chunk(c.bytes), c.text) << c.bytes;
    }
}

// The note about an exit code starts with its own line feed, which leaves an empty line after
// output that already ended in one.
TEST(RunCommand, OutputAndNotes) {
    struct Case {
        std::vector<std::string> args;
        std::string text;
        CommandOutcome outcome;
    } cases[] = {
        {{"crlf"}, "hop 1\nhop 2\nlone\rcarriage\n", CommandOutcome::Succeeded},
        {{"invalid-utf8"},
         "bad \xEF\xBF\xBD byte, cut \xEF\xBF\xBD end\n",
         CommandOutcome::Succeeded},
        // Each chunk is decoded on its own, so a character cut between two reads is lost.
        {{"split-char"},
         "price \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD end\n",
         CommandOutcome::Succeeded},
        {{"both-pipes"}, "out\nerr\nout again\n", CommandOutcome::Succeeded},
        {{"exit1"}, "partial output\n\n[Command exited with code 1]\n", CommandOutcome::Failed},
    };
    for (const auto& c : cases) {
        run::StopFlag stop{false};
        auto result = run_fake(c.args, stop);
        EXPECT_EQ(result.text, c.text) << c.args[0];
        EXPECT_EQ(result.outcome, c.outcome) << c.args[0];
    }
}

// The start note comes through the same callback as output, but without the leading line feed that
// the other notes have.
TEST(RunCommand, MissingProgramGivesOnlyTheStartNote) {
    run::StopFlag stop{false};
    std::string text;
    auto outcome = run_command("orlavin-no-such-tool", {"x"}, stop, 5s,
                               [&](std::string piece) { text.append(piece); });
    EXPECT_EQ(outcome, CommandOutcome::Failed);
    EXPECT_EQ(text, "[Unable to start command: No such file or directory (os error 2)]\n");
}

TEST(RunCommand, TimeLimitEndsTheTool) {
    run::StopFlag stop{false};
    // The tool would sleep for 30 seconds, so only the limit can end it this early. Running out of
    // time counts as Failed, not Stopped.
    auto result = run_fake({"sleep", "30"}, stop, 300ms);
    EXPECT_EQ(result.text, "started\n\n[Timed out]\n");
    EXPECT_EQ(result.outcome, CommandOutcome::Failed);
}

TEST(RunCommand, StopDuringOutput) {
    run::StopFlag stop{false};
    std::string text;
    std::size_t pieces = 0;
    auto outcome = run_command(fake_tool, {"stream"}, stop, 30s, [&](std::string piece) {
        text.append(piece);
        // The stop is raised from inside the callback, so it falls while the tool is still
        // writing.
        if (++pieces == 5) {
            stop = true;
        }
    });
    EXPECT_EQ(outcome, CommandOutcome::Stopped);
    // Searched for rather than compared with the whole text, because the number of lines that
    // arrive before the stop takes effect varies.
    EXPECT_NE(text.find("\n[Stopped]\n"), std::string::npos);
    // rfind with position 0 only tests whether the text starts with this.
    EXPECT_EQ(text.rfind("line of streaming output", 0), 0U);
}

TEST(RunCommand, EndsChildrenThatKeepThePipesOpen) {
    orlavin::test::TempDir dir;
    struct Case {
        std::string mode;
        bool stop; // stop from outside; otherwise the time limit ends it
        std::string text;
        CommandOutcome outcome;
    } cases[] = {
        {"fork-child", true, "forked\n\n[Stopped]\n", CommandOutcome::Stopped},
        {"detach", false, "detached\n\n[Timed out]\n", CommandOutcome::Failed},
        {"close-pipes", true, "closing\n\n[Stopped]\n", CommandOutcome::Stopped},
        {"close-pipes", false, "closing\n\n[Timed out]\n", CommandOutcome::Failed},
    };
    for (const auto& c : cases) {
        // close-pipes runs twice, so the ending keeps the second run from reading the pid left by
        // the first.
        const auto pid_file = dir.path() / (c.mode + (c.stop ? "-stop" : "-limit"));
        run::StopFlag stop{false};
        std::thread stopper;
        if (c.stop) {
            stopper = std::thread([&] {
                // Waits until the child has written its pid, so the stop cannot come before there
                // is a child to end.
                read_pid(pid_file);
                std::this_thread::sleep_for(200ms);
                stop = true;
            });
        }
        // With a stop the limit is 30 seconds, so that the stop is what ends the run; without one,
        // 500 ms is the only thing that does.
        auto result = run_fake({c.mode, pid_file.string()}, stop, c.stop ? 30s : 500ms);
        // Joined before the flag and path it refers to go out of scope; destroying a joinable
        // thread would also terminate the program.
        if (stopper.joinable()) {
            stopper.join();
        }
        EXPECT_EQ(result.text, c.text) << c.mode;
        EXPECT_EQ(result.outcome, c.outcome) << c.mode;
        const int pid = read_pid(pid_file);
        ASSERT_GT(pid, 0) << c.mode;
        // Polled, as the child may take a moment to disappear after run_command has returned.
        EXPECT_TRUE(orlavin::test::wait_until([&] { return process_ended(pid); })) << c.mode;
    }
}

TEST(RunCommand, DoesNotWaitForAChildThatLeftTheGroup) {
    orlavin::test::TempDir dir;
    // One child only holds the pipes, the other writes into them without end.
    for (const std::string mode : {"escape", "escape-stream"}) {
        const auto pid_file = dir.path() / mode;
        run::StopFlag stop{false};
        auto result = run_fake({mode, pid_file.string()}, stop, 500ms);
        EXPECT_EQ(result.outcome, CommandOutcome::Failed) << mode;
        // Only searched for, since escape-stream may have written any amount of text before the
        // limit.
        EXPECT_NE(result.text.find("\n[Timed out]\n"), std::string::npos) << mode;
        const int pid = read_pid(pid_file);
        ASSERT_GT(pid, 0) << mode;
        // This child outlives the run, so the test has to end it itself. The flag is still false
        // here, so it does not cut the kill command short.
        run_captured_command("kill", {"-KILL", std::to_string(pid)}, stop, 5s);
        EXPECT_TRUE(orlavin::test::wait_until([&] { return process_ended(pid); })) << mode;
    }
}

TEST(RunStreamedCommand, SendsJobOutputAndCountsAStopAsSuccess) {
    auto [sender, receiver] = orlavin::platform::make_channel<run::RunEvent>();
    // The numbers only have to come back unchanged with each event.
    const run::JobKey key{2, 1, 1, 0};
    run::StopFlag stop{false};
    EXPECT_TRUE(run_streamed_command(fake_tool, {"crlf"}, stop, 5s, sender, key));
    EXPECT_FALSE(run_streamed_command(fake_tool, {"exit1"}, stop, 5s, sender, key));
    // Set before the third call, which still returns true: a stop by the user is not a failure of
    // the tool.
    stop = true;
    EXPECT_TRUE(run_streamed_command(fake_tool, {"sleep", "30"}, stop, 5s, sender, key));

    std::string all;
    // Takes what is already queued and ends when nothing is left, without waiting for the sender,
    // which is still open.
    while (auto event = receiver.try_recv()) {
        const auto* output = std::get_if<run::events::JobOutput>(&*event);
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(output->key, key);
        // Tool output and notes go to the lane and to the job's own text alike.
        EXPECT_EQ(output->lane_text, output->job_text);
        all += output->lane_text;
    }
    EXPECT_EQ(all.rfind("hop 1\nhop 2\n", 0), 0U);
    EXPECT_NE(all.find("[Command exited with code 1]"), std::string::npos);
    EXPECT_NE(all.find("\n[Stopped]\n"), std::string::npos);
}

// Only text is returned here, so a failure can be seen only by its note.
TEST(RunCapturedCommand, JoinsThePieces) {
    run::StopFlag stop{false};
    EXPECT_EQ(run_captured_command(fake_tool, {"exit1"}, stop, 5s),
              "partial output\n\n[Command exited with code 1]\n");
}
