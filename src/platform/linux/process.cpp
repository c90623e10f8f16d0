#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os_error.hpp"

extern char** environ;

namespace orlavin::platform {

// An eventfd that becomes readable once, when the process cancels its pipe reads.
struct ReadCancel {
    UniqueFd fd{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

    void signal() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd.get(), &one, sizeof one);
    }
};

namespace {

// Both ends of a pipe, closed on scope exit unless handed on.
struct PipeFds {
    UniqueFd read;
    UniqueFd write;
};

// The spawn attributes and file actions, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// No signals blocked in the child, and the signals that the program blocks or ignores for
// itself back at their defaults; `flags` are added to the spawn flags.
void set_child_signals(SpawnSetup& setup, short flags) {
    posix_spawnattr_setflags(&setup.attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK |
                                                                   POSIX_SPAWN_SETSIGDEF));
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
}

// Starts `program` (searched on PATH) with `args` under `setup`; 0 or the system's error code.
int spawn_program(const SpawnSetup& setup, const std::string& program,
                  const std::vector<std::string>& args, pid_t& pid) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    return posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                        environ);
}

} // namespace

PipeReader::PipeReader(int fd, std::shared_ptr<const ReadCancel> cancel)
    : fd_(fd), cancel_(std::move(cancel)) {}

std::size_t PipeReader::read(std::span<char> buffer) {
    if (fd_.get() < 0 || buffer.empty()) {
        return 0;
    }
    for (;;) {
        // Read first: while a tool streams, one system call per chunk.
        const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
        if (n > 0) {
            return static_cast<std::size_t>(n);
        }
        if (n == 0) {
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return 0;
        }
        pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {cancel_ ? cancel_->fd.get() : -1, POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno != EINTR) {
            return 0;
        }
        if (fds[1].revents != 0) {
            return 0;
        }
        // POLLIN, POLLHUP or POLLERR on the pipe: the next read tells which.
    }
}

Result<Process> Process::start(const std::string& program, const std::vector<std::string>& args,
                               const std::filesystem::path& folder) {
    PipeFds out;
    PipeFds err;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return fail(last_os_error());
    }
    out.read.reset(fds[0]);
    out.write.reset(fds[1]);
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return fail(last_os_error());
    }
    err.read.reset(fds[0]);
    err.write.reset(fds[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);
    // Only the three streams go along: a descriptor some library opened without close-on-exec
    // (a socket, a window connection) held by a hanging tool would outlive its owner's use.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    if (!folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());
    }

    // Own process group, so the whole tree can be ended at once.
    set_child_signals(setup, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&setup.attributes, 0);

    pid_t pid = -1;
    if (const int rc = spawn_program(setup, program, args, pid); rc != 0) {
        return fail(os_error_text(rc));
    }
    out.write.reset();
    err.write.reset();
    fcntl(out.read.get(), F_SETFL, fcntl(out.read.get(), F_GETFL) | O_NONBLOCK);
    fcntl(err.read.get(), F_SETFL, fcntl(err.read.get(), F_GETFL) | O_NONBLOCK);

    Process process;
    process.pid_ = pid;
    process.reaped_ = false;
    process.cancel_ = std::make_shared<ReadCancel>();
    process.stdout_ = PipeReader(out.read.release(), process.cancel_);
    process.stderr_ = PipeReader(err.read.release(), process.cancel_);
    return process;
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(std::exchange(other.reaped_, true)),
      stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_)),
      cancel_(std::move(other.cancel_)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = std::exchange(other.reaped_, true);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        cancel_ = std::move(other.cancel_);
    }
    return *this;
}

Process::~Process() {
    release();
}

void Process::release() {
    cancel_reads();
    if (!reaped_) {
        terminate();
        (void)wait();
    }
}

PipeReader Process::take_stdout() {
    return std::move(stdout_);
}

PipeReader Process::take_stderr() {
    return std::move(stderr_);
}

bool Process::terminate() {
    if (reaped_) {
        return false;
    }
    return kill(-pid_, SIGKILL) == 0;
}

bool Process::has_exited() const {
    if (reaped_) {
        return true;
    }
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return errno != EINTR;
    }
    return info.si_pid != 0;
}

Result<unsigned> Process::wait() {
    if (reaped_) {
        return fail(os_error_text(ECHILD));
    }
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        const int code = errno;
        if (code == ECHILD) {
            reaped_ = true;
        }
        return fail(os_error_text(code));
    }
    reaped_ = true;
    if (WIFEXITED(status)) {
        return static_cast<unsigned>(WEXITSTATUS(status));
    }
    return 128U + static_cast<unsigned>(WTERMSIG(status));
}

void Process::cancel_reads() {
    if (cancel_) {
        cancel_->signal();
    }
}

Status spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    SpawnSetup setup;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                         fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    // Nothing else of this program goes along: a listening socket or a window connection held
    // by the installer would outlive the program that owned it.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    // A session of its own: no signal for this program's terminal or process group reaches it.
    set_child_signals(setup, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    if (const int rc = spawn_program(setup, program, args, pid); rc != 0) {
        return fail(os_error_text(rc));
    }
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // The child runs all the same; it stays unreaped until this program exits.
    }
    return {};
}

} // namespace orlavin::platform
