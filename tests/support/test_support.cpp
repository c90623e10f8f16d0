/*
 * Small helpers over files, processes, locales and sockets that the tests build on. Waiting goes
 * through wait_until, which polls a condition, and wait_for_exit is that same loop around a
 * non-blocking waitpid. What the system knows of a process, its CPU time and open files, is read
 * from /proc. Most helpers report failure as an empty or false result, but a missing temporary
 * folder or port ends the test process, since no test could go on without it.
 */
#include "support/test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <langinfo.h>
#include <locale.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/x_screen.hpp"

namespace orlavin::test {

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(ORLAVIN_FIXTURES_DIR) / name;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it runs at least once even with a zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TempDir::TempDir() {
    // mkdtemp overwrites the six X in place with the name it chose, so the pattern has to be a
    // writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "orlavin-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::optional<int> wait_for_exit(pid_t pid, std::chrono::seconds limit) {
    std::optional<int> status;
    wait_until(
        [&] {
            int raw = 0;
            // WNOHANG makes waitpid return 0 while the child runs and -1 on error; both count as
            // not ended yet. A match also reaps the child, so its pid must not be waited for
            // again.
            if (waitpid(pid, &raw, WNOHANG) == pid) {
                status = raw;
                return true;
            }
            return false;
        },
        limit);
    return status;
}

bool running_as_root() {
    return geteuid() == 0;
}

std::vector<char*> exec_array(const std::vector<std::string>& items) {
    std::vector<char*> array;
    array.reserve(items.size() + 1);
    for (const std::string& item : items) {
        array.push_back(const_cast<char*>(item.c_str())); // exec does not write through them
    }
    array.push_back(nullptr);
    return array;
}

std::vector<std::string> offline_arguments() {
    return {"--offline"};
}

std::string read_file(const std::filesystem::path& path) {
    // A file that did not open gives no characters, so the result is then an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool make_german_locale(const std::filesystem::path& folder) {
    if (!have_tool("localedef")) {
        return false;
    }
    // run_tool needs a file for the tool's output. Its exit status is not used: the checks below
    // decide by loading the locale.
    const std::filesystem::path out = folder / "localedef.out";
    run_tool({"localedef", "-i", "de_DE", "-f", "UTF-8", (folder / "de_DE.UTF-8").string()}, "",
             out);
    // Must come before newlocale, which looks in LOCPATH. It stays set for the rest of the
    // process, also when the result is false.
    setenv("LOCPATH", folder.c_str(), 1);
    locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
    if (german == nullptr) {
        return false;
    }
    const bool comma = std::string(nl_langinfo_l(RADIXCHAR, german)) == ",";
    freelocale(german);
    return comma;
}

long process_cpu_ticks(int pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself hold spaces or ")", so only the last
    // ")" surely ends it.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    // Skipping ") " leaves the text at field 3 of the line, so i counts as /proc does: 14 is user
    // time, 15 system time.
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) {
            utime = std::stol(field);
        } else if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

int closed_local_port() {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, which lets the kernel pick a free one; getsockname then writes
    // the choice back into addr.
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::abort();
    }
    close(sock);
    return ntohs(addr.sin_port);
}

std::vector<std::filesystem::path> open_files_in(const std::filesystem::path& folder, int pid) {
    const std::filesystem::path fds =
        pid == 0 ? "/proc/self/fd" : "/proc/" + std::to_string(pid) + "/fd";
    // An O_TMPFILE file reads as "FOLDER/#INODE (deleted)", an unlinked one "FOLDER/NAME
    // (deleted)": either way its folder is the start of the link.
    const std::string prefix = folder.string() + "/";
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
        // A descriptor can close between the listing and this read, the listing's own among them;
        // such an entry is skipped.
        std::error_code link_ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), link_ec).string();
        // Only files directly in the folder count: for /tmp/a, the target /tmp/a/b matches and
        // /tmp/a/c/b does not.
        if (!link_ec && target.starts_with(prefix) &&
            target.find('/', prefix.size()) == std::string::npos) {
            found.push_back(entry.path());
        }
    }
    return found;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception. The order of the names is unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

} // namespace orlavin::test
