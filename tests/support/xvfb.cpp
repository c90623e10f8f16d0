/*
 * Starts an Xvfb process with the write end of a pipe as its descriptor 3 and reads the display
 * number from the other end, so the constructor blocks until the server reports a number or exits.
 * The destructor stops the process and reaps it, even if no number came.
 */
#include "support/xvfb.hpp"

#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.hpp"

extern char** environ;

namespace orlavin::test {

XvfbServer::XvfbServer(const std::string& geometry) {
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    std::vector<std::string> args{"/usr/bin/Xvfb", "-displayfd", "3",  "-screen", "0",
                                  geometry,        "-nolisten",  "tcp"};
    std::vector<char*> argv = exec_array(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end first: it may be the very descriptor 3 that the write end goes to.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy must go before the read loop: while it is open, a server that dies early
    // gives no end of file and the read blocks forever.
    close(fds[1]);
    std::string number;
    char c = 0;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (!number.empty()) {
        display_ = ":" + number;
    }
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

} // namespace orlavin::test
