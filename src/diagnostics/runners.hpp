#pragma once
// The command runners: start an outside tool, watch it under a time limit and the run's stop
// flag, and hand its output (with the runner's own notes) on in arrival order. Called from the
// run-worker thread and the trace threads; each running tool adds two pipe-reader threads.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel.hpp"
#include "platform/process.hpp"
#include "run/run_types.hpp"

namespace orlavin::diagnostics {

// How a tool run ended, as the callers count it: Stopped is the user's stop, never a failure;
// Failed is a tool that could not start, ran into its time limit, exited with a code other
// than 0, or whose exit status could not be read.
enum class CommandOutcome { Succeeded, Stopped, Failed };

// Receives every piece of a run in order, as its own text: decoded tool output and the
// bracketed notes.
using PieceSink = std::function<void(std::string piece)>;

// Asked about an exit code other than 0: true when the tool did its work all the same, so the
// run counts as a success without a note.
using ExitCheck = std::function<bool(int code)>;

// The shared runner loop: starts `program` with `args` (in `folder` when one is given), passes
// every piece to `emit`, ends the tool's process group on a stop or after `limit`, and waits
// for it.
CommandOutcome run_command(const std::string& program, const std::vector<std::string>& args,
                           const run::StopFlag& stop, std::chrono::milliseconds limit,
                           const PieceSink& emit, const ExitCheck& accepts_exit = {},
                           const std::filesystem::path& folder = {});

// Sends every piece as JobOutput under `key` (lane text and job text equal). True when the
// tool exited with code 0 or was ended by the stop flag; the caller sends CommandFailed on
// false.
bool run_streamed_command(const std::string& program, const std::vector<std::string>& args,
                          const run::StopFlag& stop, std::chrono::milliseconds limit,
                          const run::EventSender& sender, run::JobKey key);

// The pieces joined into one text, for the caller to parse.
std::string run_captured_command(const std::string& program, const std::vector<std::string>& args,
                                 const run::StopFlag& stop, std::chrono::milliseconds limit);

// Body of a pipe-reader thread: reads at most 4096 bytes at a time and sends each read as one
// chunk until end of file, an error, a cancelled read or a gone receiver; then closes the pipe.
void read_pipe_chunks(platform::PipeReader pipe, platform::Sender<std::string> chunks);

// One chunk as text: UTF-8 with every invalid sequence replaced by U+FFFD, then every "\r\n"
// turned into "\n" (a lone "\r" stays). A chunk with nothing to change is returned as it is.
std::string decode_chunk(std::string bytes);

} // namespace orlavin::diagnostics
