#pragma once
// A helper program (a local server) running in the background for the length of a test.

#include <string>
#include <vector>

#include <sys/types.h>

namespace orlavin::test {

// Started from the calling thread, so it inherits that thread's namespaces; its output goes
// to `log_path`. Ended (SIGTERM, then waited for) when dropped.
class BackgroundProgram {
public:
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
