#pragma once
// Child processes for the command runners: started with an argument list (never a shell),
// standard input from the null device, standard output and standard error on two pipes, and
// a process group of their own so that ending a tool also ends everything it started.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

namespace orlavin::platform {

struct ReadCancel;

// The read end of one of a child's output pipes; owned by the thread that reads it.
class PipeReader {
public:
    PipeReader() = default;
    PipeReader(int fd, std::shared_ptr<const ReadCancel> cancel);
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    PipeReader(PipeReader&& other) noexcept = default;
    PipeReader& operator=(PipeReader&& other) noexcept = default;
    ~PipeReader() = default;

    // Waits for bytes and reads at most buffer.size() of them. 0 at end of file, on any
    // error, and once the owning Process has cancelled its reads.
    std::size_t read(std::span<char> buffer);

private:
    UniqueFd fd_;
    std::shared_ptr<const ReadCancel> cancel_;
};

// A running (or finished, not yet reaped) child. Dropping it ends the child's process group
// if the child has not been waited for yet, then reaps it.
class Process {
public:
    // Starts `program` (searched on PATH unless it contains a '/') with `args` after it, in
    // `folder` when one is given. The error is the system's text for why it could not start.
    static Result<Process> start(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& folder = {});

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    ~Process();

    int id() const { return pid_; }

    // The output pipes; each can be taken once.
    PipeReader take_stdout();
    PipeReader take_stderr();

    // Kills the whole process group. False when nothing could be signalled (already reaped,
    // or the group is gone).
    bool terminate();

    // Whether the child has exited, without waiting and without reaping it (so its process
    // group id cannot be reused while the runner may still signal it). An error counts as
    // exited: wait() then reports it.
    bool has_exited() const;

    // Waits as long as it takes and reaps the child. The exit code, or 128 + the number of
    // the signal that ended it; the error is the system's text.
    Result<unsigned> wait();

    // Makes every PipeReader of this process return 0 from now on, even while a grandchild
    // that left the process group still holds the pipe open.
    void cancel_reads();

private:
    Process() = default;
    void release();

    int pid_ = -1;
    bool reaped_ = true;
    PipeReader stdout_;
    PipeReader stderr_;
    std::shared_ptr<ReadCancel> cancel_;
};

// Starts `program` with `args` in a session of its own, with every standard stream on the null
// device and no other descriptor of this program, and does not wait for it: it goes on after this
// program exits. A thread of its own reaps it. The error is the system's text for why it could not
// start.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args);

} // namespace orlavin::platform
