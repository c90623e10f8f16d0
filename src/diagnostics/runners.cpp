#include "diagnostics/runners.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/utf8.hpp"

namespace orlavin::diagnostics {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t read_size = 4096;
// Chunks waiting for the runner; a full queue holds the readers back, so a tool that floods
// its pipes cannot grow memory without bound.
constexpr std::size_t chunk_queue_places = 64;
constexpr auto chunk_wait = std::chrono::milliseconds(50);
constexpr auto closed_pipes_pause = std::chrono::milliseconds(25);
// How long output may go on after the tool was ended and has exited: longer only when a
// process that left the group still writes into the pipes, which must not hold the run.
constexpr auto output_after_end = std::chrono::seconds(1);

// Length of the leading run of ASCII bytes other than '\r', eight bytes at a time.
std::size_t plain_prefix(std::string_view s) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        const std::uint64_t cr = word ^ (ones * '\r');
        // A byte with its high bit set, or a zero byte in `cr` (a carriage return).
        if (((word | ((cr - ones) & ~cr)) & highs) != 0) {
            break;
        }
    }
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80 || c == '\r') {
            break;
        }
        ++i;
    }
    return i;
}

// Emits each piece, with the runner's own notes, from the tool's output chunks.
class Watch {
public:
    Watch(const run::StopFlag& stop, std::chrono::milliseconds limit, const PieceSink& emit,
          const ExitCheck& accepts_exit)
        : stop_(stop), limit_(limit), emit_(emit), accepts_exit_(accepts_exit) {}

    CommandOutcome run(const std::string& program, const std::vector<std::string>& args,
                       const std::filesystem::path& folder);

private:
    bool watch(platform::Process& process, platform::Receiver<std::string> chunks);

    const run::StopFlag& stop_;
    std::chrono::milliseconds limit_;
    const PieceSink& emit_;
    const ExitCheck& accepts_exit_;
};

// The reader threads of one tool; the destructor wakes and joins them.
class Readers {
public:
    Readers(platform::Process& process, platform::Sender<std::string> chunks) : process_(process) {
        try {
            out_ = std::thread(read_pipe_chunks, process.take_stdout(), chunks);
            err_ = std::thread(read_pipe_chunks, process.take_stderr(), std::move(chunks));
        } catch (const std::system_error& error) {
            error_ = error.code().value();
        }
    }
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;
    // The receiver must be gone first, so that no reader waits for room in the queue.
    ~Readers() {
        process_.cancel_reads();
        for (std::thread* reader : {&out_, &err_}) {
            if (reader->joinable()) {
                reader->join();
            }
        }
    }

    // The system's error code when a reader thread could not be started, else 0.
    int error() const { return error_; }

private:
    platform::Process& process_;
    std::thread out_;
    std::thread err_;
    int error_ = 0;
};

// The poll loop; true when the runner ended the tool (stop flag or time limit).
bool Watch::watch(platform::Process& process, platform::Receiver<std::string> chunks) {
    const auto start = Clock::now();
    Clock::time_point ended_at;
    bool ended = false;
    for (;;) {
        if (!ended && (run::stopped(stop_) || Clock::now() - start >= limit_)) {
            ended = true;
            ended_at = Clock::now();
            if (process.terminate()) {
                emit_(run::stopped(stop_) ? "\n[Stopped]\n" : "\n[Timed out]\n");
            }
        }
        if (auto chunk = chunks.recv_for(chunk_wait)) {
            emit_(decode_chunk(std::move(*chunk)));
            if (ended && Clock::now() - ended_at >= output_after_end && process.has_exited()) {
                return ended;
            }
            continue;
        }
        if (chunks.closed()) {
            // Both pipes closed: the tool may still run, so the limit and the flag still apply.
            if (ended || process.has_exited()) {
                return ended;
            }
            std::this_thread::sleep_for(closed_pipes_pause);
            continue;
        }
        if (ended && process.has_exited()) {
            return ended;
        }
    }
}

CommandOutcome Watch::run(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& folder) {
    auto started = platform::Process::start(program, args, folder);
    if (!started) {
        emit_("[Unable to start command: " + started.error() + "]\n");
        return CommandOutcome::Failed;
    }
    platform::Process& process = *started;
    bool ended = false;
    int reader_error = 0;
    {
        auto [chunk_sender, chunks] = platform::make_channel<std::string>(chunk_queue_places);
        Readers readers(process, std::move(chunk_sender));
        reader_error = readers.error();
        if (reader_error != 0) {
            process.terminate();
            platform::Receiver<std::string> dropped(std::move(chunks));
        } else {
            // The receiver goes with the loop, before the readers are joined.
            ended = watch(process, std::move(chunks));
        }
    }
    if (reader_error != 0) {
        (void)process.wait();
        emit_("[Unable to start command: " + platform::os_error_text(reader_error) + "]\n");
        return CommandOutcome::Failed;
    }

    auto status = process.wait();
    if (!status) {
        emit_("\n[Unable to read command exit status: " + status.error() + "]\n");
        return CommandOutcome::Failed;
    }
    if (ended) {
        return run::stopped(stop_) ? CommandOutcome::Stopped : CommandOutcome::Failed;
    }
    if (*status == 0 || (accepts_exit_ && accepts_exit_(*status))) {
        return CommandOutcome::Succeeded;
    }
    emit_("\n[Command exited with code " + std::to_string(*status) + "]\n");
    return CommandOutcome::Failed;
}

} // namespace

std::string decode_chunk(std::string chunk) {
    if (plain_prefix(chunk) == chunk.size()) {
        return chunk; // the usual chunk: nothing to change
    }
    const std::string_view bytes = chunk;
    std::string text;
    text.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t plain = plain_prefix(bytes.substr(i));
        text.append(bytes.substr(i, plain));
        i += plain;
        if (i == bytes.size()) {
            break;
        }
        if (bytes[i] == '\r') {
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++i; // the line feed alone is kept
            } else {
                text += '\r';
                ++i;
            }
            continue;
        }
        std::size_t invalid = 0;
        const std::size_t length = platform::utf8_sequence_length(bytes, i, invalid);
        if (length > 0) {
            text.append(bytes.substr(i, length));
            i += length;
        } else {
            text.append(platform::replacement_character);
            i += invalid;
        }
    }
    return text;
}

void read_pipe_chunks(platform::PipeReader pipe, platform::Sender<std::string> chunks) {
    std::array<char, read_size> buffer;
    for (;;) {
        const std::size_t n = pipe.read(buffer);
        if (n == 0) {
            break;
        }
        if (!chunks.send(std::string(buffer.data(), n))) {
            break;
        }
    }
}

CommandOutcome run_command(const std::string& program, const std::vector<std::string>& args,
                           const run::StopFlag& stop, std::chrono::milliseconds limit,
                           const PieceSink& emit, const ExitCheck& accepts_exit,
                           const std::filesystem::path& folder) {
    return Watch(stop, limit, emit, accepts_exit).run(program, args, folder);
}

bool run_streamed_command(const std::string& program, const std::vector<std::string>& args,
                          const run::StopFlag& stop, std::chrono::milliseconds limit,
                          const run::EventSender& sender, run::JobKey key) {
    const auto outcome = run_command(program, args, stop, limit, [&](std::string piece) {
        std::string lane_text = piece;
        run::send_job_output(sender, key, std::move(lane_text), std::move(piece));
    });
    return outcome != CommandOutcome::Failed;
}

std::string run_captured_command(const std::string& program, const std::vector<std::string>& args,
                                 const run::StopFlag& stop, std::chrono::milliseconds limit) {
    // The text grows four-fold at a time: a tool that writes a lot then costs few copies, and
    // the capacity not yet written to costs no memory.
    std::string text;
    run_command(program, args, stop, limit, [&](std::string piece) {
        if (text.empty()) {
            text = std::move(piece);
            return;
        }
        if (text.size() + piece.size() > text.capacity()) {
            text.reserve(4 * (text.size() + piece.size()));
        }
        text.append(piece);
    });
    return text;
}

} // namespace orlavin::diagnostics
