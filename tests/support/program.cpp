/*
 * Spawns a child with its output in a log file, polls it without blocking and ends it on
 * destruction. pid_ and reaped_ decide together whether there is a child to signal: once running
 * has collected the exit, the system may give the id to another process, so the destructor leaves
 * it alone.
 */
#include "support/program.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.hpp"

extern char** environ;

namespace orlavin::test {

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv,
                                     const std::string& log_path) {
    std::vector<char*> args = exec_array(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Must follow the opening of the log: descriptor 2 becomes a copy of what 1 is at this point.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

bool BackgroundProgram::running() {
    if (pid_ <= 0 || reaped_) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

BackgroundProgram::~BackgroundProgram() {
    if (pid_ <= 0 || reaped_) {
        return;
    }
    // The wait that follows has no time limit, so the program has to end on SIGTERM.
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace orlavin::test
