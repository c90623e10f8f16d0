#pragma once
// Helpers shared by the test suites: fixture paths, waiting for a condition, temporary folders.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orlavin::test {

// Path of a file under tests/fixtures.
std::filesystem::path fixture(const std::string& name);

// Polls `condition` every millisecond until it holds or `timeout` passes; true when it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Whether the tests run as root (namespaces, raw sockets, private mounts).
bool running_as_root();

// Waits up to `limit` for the child process `pid` to end and reaps it; its raw wait status, or
// nothing while it still runs.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::seconds limit);

// The items as the null-terminated array that exec and posix_spawn take; it points into `items`,
// which must outlive it.
std::vector<char*> exec_array(const std::vector<std::string>& items);

// A TCP port of 127.0.0.1 on which nothing listens: bound once to learn a free number, then
// closed, so a connection there is refused.
int closed_local_port();

// The program arguments {"--offline"}: started so, the desktop reaches no outside service.
std::vector<std::string> offline_arguments();

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Builds the German locale (decimal comma) into `folder` from the system's locale sources and
// points LOCPATH there, so that setlocale finds it; false when it cannot be built.
bool make_german_locale(const std::filesystem::path& folder);

// The CPU time (user + system) a process has used, in clock ticks; 0 when it cannot be read.
long process_cpu_ticks(int pid);

// The open descriptors of process `pid` (0: this process) on files in `folder`, named or not,
// as /proc/PID/fd/N paths, which read_file can read even when the file has no name.
std::vector<std::filesystem::path> open_files_in(const std::filesystem::path& folder, int pid = 0);

// The names in `folder` (none when it does not exist).
std::vector<std::string> names_in(const std::filesystem::path& folder);

} // namespace orlavin::test
