#pragma once
// Running helper programs from tests (ip, nft, dnsmasq): an argument list, never a shell.

#include <string>
#include <vector>

#include <sys/types.h>

namespace orlavin::test {

struct ProgramRun {
    int exit_code = -1; // -1: could not start or did not exit normally
    std::string output; // standard output and standard error together
};

// Runs the program (found on the search path) to its end from the calling thread, so it
// inherits that thread's namespaces.
ProgramRun run_program(const std::vector<std::string>& argv);

// A program running in the background with its output in `log_path`; ended (SIGTERM, then
// waited for) when dropped.
class BackgroundProgram {
public:
    BackgroundProgram() = default;
    BackgroundProgram(const std::vector<std::string>& argv, const std::string& log_path);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool started() const { return pid_ > 0; }
    // False once the program has exited.
    bool running();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

} // namespace orlavin::test
