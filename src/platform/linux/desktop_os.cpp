/*
 * Answers questions about a Linux desktop: where the user's folders and the running program lie,
 * which IPv4 addresses the machine has, and whether a tool may use raw sockets. It also opens
 * targets and manages the autostart entry. The folder lookups build on one another, from
 * environment variables through the home folder to fixed defaults. Writing and removing the
 * autostart entry share one path function, so both act on the same file. Exit signals need an
 * order of calls: block_exit_signals first, then spawn_exit_watcher, whose thread inherits the
 * blocked mask.
 */
#include "platform/desktop_os.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/os_error.hpp"
#include "platform/temp_files.hpp"

extern char** environ;

namespace orlavin::platform {

namespace {

// One set serves both blocking and waiting: a signal that is waited for but not blocked could
// still end the process by its default action.
sigset_t exit_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// HOME wins over the user database; an empty path means that neither source knew a folder.
std::filesystem::path home_folder() {
    std::string home = env_text("HOME");
    if (!home.empty()) {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return {};
}

// A relative XDG_CONFIG_HOME is ignored, as the XDG base directory specification asks, and the
// lookup goes on to .config under the home folder.
std::filesystem::path xdg_config_home() {
    const std::string configured = env_text("XDG_CONFIG_HOME");
    if (!configured.empty() && std::filesystem::path(configured).is_absolute()) {
        return configured;
    }
    const std::filesystem::path home = home_folder();
    if (home.empty()) {
        return {};
    }
    return home / ".config";
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/Documents".
std::string documents_from_user_dirs(const std::filesystem::path& config,
                                     const std::filesystem::path& home) {
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    while (std::getline(in, line)) {
        // The key must start the line, so commented-out lines are passed over. The first match
        // decides, even when its value is then rejected.
        if (line.rfind(key, 0) != 0) {
            continue;
        }
        // The key has 19 characters, so XDG_DOCUMENTS_DIR="$HOME/Documents" has its last quote at
        // index 34 and yields the 15 characters from 19 on. Without a closing quote rfind lands on
        // the opening one at 18, and an empty value puts it at 19; both count as not set.
        const std::size_t end = line.rfind('"');
        if (end <= key.size()) {
            return {};
        }
        std::string value = line.substr(key.size(), end - key.size());
        if (value.rfind("$HOME", 0) == 0) {
            value = home.string() + value.substr(5);
        }
        // lexically_normal keeps a trailing slash, so /home/u/ would not compare equal to /home/u
        // below. A lone "/" is kept.
        while (value.size() > 1 && value.back() == '/') {
            value.pop_back();
        }
        // A documents folder equal to the home folder means "not set".
        if (std::filesystem::path(value).lexically_normal() == home.lexically_normal() ||
            !std::filesystem::path(value).is_absolute()) {
            return {};
        }
        return value;
    }
    return {};
}

// Quotes one argument of a desktop entry's Exec key, then escapes it as a string value.
std::string exec_argument(const std::string& arg) {
    // The order of the two passes matters, because the second must also escape the backslashes
    // added by the first: $ becomes \$ and then \\$, and one backslash ends up as four. A % is
    // doubled because Exec uses it to start field codes.
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        case '%':
            value += "%%";
            break;
        default:
            value += c;
        }
    }
    return value;
}

bool has_cap_net_raw(const std::filesystem::path& tool) {
    // struct vfs_cap_data: magic_etc, then (permitted, inheritable) pairs, little-endian.
    std::array<unsigned char, 24> data{};
    // A missing attribute gives -1, which the size test turns into false together with data too
    // short for the magic word and one pair (4 + 8 bytes).
    const ssize_t size = getxattr(tool.c_str(), "security.capability", data.data(), data.size());
    if (size < 12) {
        return false;
    }
    auto word = [&](std::size_t at) {
        return static_cast<std::uint32_t>(data[at]) |
               static_cast<std::uint32_t>(data[at + 1]) << 8 |
               static_cast<std::uint32_t>(data[at + 2]) << 16 |
               static_cast<std::uint32_t>(data[at + 3]) << 24;
    };
    constexpr std::uint32_t effective_flag = 0x000001;
    // Capability 13 lies in the low 32 bits, so the first permitted word is enough: bytes 00 20 00
    // 00 at offset 4 read as 0x2000, which is this bit.
    constexpr std::uint32_t cap_net_raw_bit = 1u << 13;
    const std::uint32_t magic = word(0);
    const std::uint32_t permitted = word(4);
    // Without the effective flag the tool would have to raise the capability itself.
    return (magic & effective_flag) != 0 && (permitted & cap_net_raw_bit) != 0;
}

} // namespace

// Changes the mask of the calling thread only, and threads started later inherit it. Call it
// before other threads exist, or a signal may be delivered to one that has not blocked it.
void block_exit_signals() {
    const sigset_t set = exit_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The callback runs on an ordinary detached thread, not in a signal handler, so it is not limited
// to async-signal-safe calls. It runs again for later signals and must not throw, since an
// exception leaving the thread terminates the process.
void spawn_exit_watcher(std::function<void()> on_signal) {
    try {
        std::thread([on_signal = std::move(on_signal)] {
            const sigset_t set = exit_signals();
            for (;;) {
                int signal = 0;
                if (sigwait(&set, &signal) == 0) {
                    on_signal();
                }
            }
        }).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

// LOCALAPPDATA is taken as given, relative or not. The current directory is the last resort, so
// the result is not empty.
std::filesystem::path local_app_data_folder() {
    const std::string local = env_text("LOCALAPPDATA");
    if (!local.empty()) {
        return local;
    }
    std::filesystem::path config = xdg_config_home();
    return config.empty() ? std::filesystem::path(".") : config;
}

// The variable is tested before the home folder, so an absolute XDG_DOCUMENTS_DIR works even when
// no home folder is known.
Result<std::filesystem::path> documents_folder() {
    const std::filesystem::path home = home_folder();
    const std::string configured = env_text("XDG_DOCUMENTS_DIR");
    if (!configured.empty() && std::filesystem::path(configured).is_absolute()) {
        return std::filesystem::path(configured);
    }
    if (home.empty()) {
        return fail("No home folder is known for this user.");
    }
    const std::filesystem::path config = xdg_config_home();
    if (!config.empty()) {
        const std::string from_file = documents_from_user_dirs(config, home);
        if (!from_file.empty()) {
            return std::filesystem::path(from_file);
        }
    }
    return home / "Documents";
}

Result<std::filesystem::path> executable_path() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return fail(os_error_text(ec.value()));
    }
    return path;
}

// Success means only that xdg-open was started; its exit status is dropped. No shell is involved,
// so a target with spaces arrives as one argument.
Status open_with_desktop(const std::string& target) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The opener must not inherit the blocked exit signals of this process.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::string program = "xdg-open";
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so errno is not consulted afterwards.
    const int error = posix_spawnp(&pid, "xdg-open", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error == ENOENT) {
        // A fresh machine may lack the opener altogether; the system's "No such file or
        // directory" would not tell the user what to install.
        return fail("Cannot open it: the desktop opener xdg-open is not installed (it comes in "
                    "the xdg-utils package).");
    }
    if (error != 0) {
        return fail(os_error_text(error));
    }
    // xdg-open may wait for the program it starts; reap it without holding up the caller.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

std::vector<std::uint32_t> ipv4_interface_addresses() {
    std::vector<std::uint32_t> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        sockaddr_in address{};
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        const std::uint32_t value = ntohl(address.sin_addr.s_addr);
        if (value == 0 || (value >> 24) == 127) {
            continue;
        }
        addresses.push_back(value);
    }
    freeifaddrs(list);
    return addresses;
}

std::filesystem::path autostart_entry_path() {
    std::filesystem::path config = xdg_config_home();
    if (config.empty()) {
        config = ".";
    }
    return config / "autostart" / "Orlavin.desktop";
}

// Only the path is quoted; --startup stays outside the quotes and so becomes a separate argument.
std::string autostart_entry_text(const std::filesystem::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orlavin\n"
           "Exec=" +
           exec_argument(executable.string()) +
           " --startup\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Status write_autostart_entry(const std::filesystem::path& executable) {
    const std::filesystem::path entry = autostart_entry_path();
    return replace_file_atomically(entry.parent_path(), entry.filename().string(),
                                   autostart_entry_text(executable), 0644);
}

Status remove_autostart_entry() {
    const std::filesystem::path entry = autostart_entry_path();
    // An entry that is already gone counts as removed, so the call can be repeated.
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT) {
        return fail(last_os_error());
    }
    return {};
}

// stat follows symbolic links, so the mode and owner are those of the file they lead to. A file
// this user cannot execute is refused first; then root, a setuid-root file or the file capability
// each suffice.
bool tool_has_raw_socket_rights(const std::filesystem::path& tool) {
    struct stat info {};
    if (::stat(tool.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(tool.c_str(), X_OK) != 0) {
        return false;
    }
    if (geteuid() == 0) {
        return true;
    }
    if ((info.st_mode & S_ISUID) != 0 && info.st_uid == 0) {
        return true;
    }
    return has_cap_net_raw(tool);
}

} // namespace orlavin::platform
