/*
 * Creates, sets up and deletes network namespaces by running the ip and nft tools, each waited for
 * and reduced to true or false by run_program. Commands reach a namespace by its name, while run
 * moves a short-lived thread into it so that C++ code can act there. The echo set-up combines
 * both: its near end is made in the namespace of the calling thread, its far end by name.
 */
#include "support/netns.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.hpp"

extern char** environ;

namespace orlavin::test {

namespace {

// Returns the first executable match: PATH in its own order, then four fixed folders, so that
// tools in sbin are found even when PATH leaves them out. Empty when there is none.
std::string find_program(const std::string& name) {
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::string all = path;
        std::size_t start = 0;
        // "/a::/b" gives "/a", "" and "/b"; empty entries are skipped in the search below. With a
        // trailing colon start equals the size, which substr still accepts.
        while (start <= all.size()) {
            const std::size_t colon = all.find(':', start);
            dirs.push_back(all.substr(start, colon == std::string::npos ? colon : colon - start));
            if (colon == std::string::npos) {
                break;
            }
            start = colon + 1;
        }
    }
    dirs.insert(dirs.end(), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    for (const auto& dir : dirs) {
        const auto candidate = std::filesystem::path(dir) / name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

} // namespace

bool run_program(const std::vector<std::string>& args) {
    if (args.empty()) {
        return false;
    }
    // posix_spawn takes a path and does not search PATH, hence the lookup here; the program still
    // sees the name as given in its argv[0].
    const std::string program = find_program(args[0]);
    if (program.empty()) {
        return false;
    }
    std::vector<char*> argv = exec_array(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended; giving up then would leave the
    // child uncollected and its result unknown.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool have_program(const std::string& name) {
    return !find_program(name).empty();
}

std::string netns_unavailable() {
    if (!running_as_root()) {
        return "network namespaces need root";
    }
    for (const char* tool : {"ip", "nft"}) {
        if (!have_program(tool)) {
            return std::string("the tool ") + tool + " is not installed";
        }
    }
    return {};
}

NetNamespace::NetNamespace(const std::string& tag) {
    // The counter tells apart the namespaces of one process, the pid those of test processes
    // running side by side: tag "near" in process 4242 may give "orlavin-near-4242-1".
    static std::atomic<int> counter{0};
    name_ = "orlavin-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    ok_ = run_program({"ip", "netns", "add", name_}) && ip({"link", "set", "lo", "up"});
}

// Runs even when ok_ is false, because the namespace may exist although its loopback could not be
// brought up.
NetNamespace::~NetNamespace() {
    (void)run_program({"ip", "netns", "delete", name_});
}

bool NetNamespace::ip(const std::vector<std::string>& args) const {
    std::vector<std::string> full{"ip", "-n", name_};
    full.insert(full.end(), args.begin(), args.end());
    return run_program(full);
}

bool NetNamespace::exec(const std::vector<std::string>& args) const {
    std::vector<std::string> full{"ip", "netns", "exec", name_};
    full.insert(full.end(), args.begin(), args.end());
    return run_program(full);
}

// The folder must outlive the nft run, which exec waits for; the unnamed stream has closed the
// file by then.
bool NetNamespace::nft(const std::string& ruleset) const {
    TempDir dir;
    const auto file = dir.path() / "rules.nft";
    std::ofstream(file) << ruleset;
    return exec({"nft", "-f", file.string()});
}

// The dots of the key become slashes: "net.ipv4.ip_forward" is written at
// /proc/sys/net/ipv4/ip_forward. The file is opened inside run because the net entries shown there
// depend on the network namespace of the thread that opens them.
bool NetNamespace::sysctl(const std::string& key, const std::string& value) const {
    bool written = false;
    const bool joined = run([&] {
        std::string path = "/proc/sys/" + key;
        for (auto& c : path) {
            c = c == '.' ? '/' : c;
        }
        std::ofstream out(path);
        out << value << '\n';
        // A value the kernel refuses shows up only when the buffer is written, so the flush has to
        // come before the stream is tested.
        out.flush();
        written = static_cast<bool>(out);
    });
    return joined && written;
}

// Joining on a separate thread leaves the caller's namespace unchanged, with nothing to switch
// back. The join at the end keeps the captured references valid. An exception must not leave body:
// on this thread it would end the whole process.
bool NetNamespace::run(const std::function<void()>& body) const {
    bool joined = false;
    std::thread([&] {
        const std::string path = "/run/netns/" + name_;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        joined = setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        if (joined) {
            body();
        }
    }).join();
    return joined;
}

// Uses the fixed name v0 in the calling thread's namespace, so it works once per near namespace.
// The peer v1 is created directly inside far; when far is deleted, v1 goes and takes v0 with it.
bool attach_echo_far(const NetNamespace& far) {
    if (!far.ok() ||
        !run_program({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1", "netns",
                      far.name()}) ||
        !run_program({"ip", "addr", "add", "10.77.0.1/24", "dev", "v0"}) ||
        !run_program({"ip", "addr", "add", "fd77::1/64", "dev", "v0", "nodad"}) ||
        !run_program({"ip", "link", "set", "v0", "up"})) {
        return false;
    }
    for (const char* a : {"10.77.0.2/24", "10.77.0.3/24", "10.77.0.4/24"}) {
        if (!far.ip({"addr", "add", a, "dev", "v1"})) {
            return false;
        }
    }
    // nodad skips duplicate address detection, so the IPv6 addresses can be used at once.
    for (const char* a : {"fd77::2/64", "fd77::3/64", "fd77::4/64"}) {
        if (!far.ip({"addr", "add", a, "dev", "v1", "nodad"})) {
            return false;
        }
    }
    // Addresses .2 and ::2 match no rule and fall through to the accept policy, so the kernel
    // answers them. The rules name only echo requests: neighbour discovery for ::3 still works,
    // and its pings go silent instead of failing as unreachable.
    return far.ip({"link", "set", "v1", "up"}) && far.nft(R"(table inet echo_test {
    chain input {
        type filter hook input priority 0; policy accept;
        ip daddr 10.77.0.3 icmp type echo-request drop
        ip daddr 10.77.0.4 icmp type echo-request reject with icmp type host-unreachable
        ip6 daddr fd77::3 icmpv6 type echo-request drop
        ip6 daddr fd77::4 icmpv6 type echo-request reject with icmpv6 type addr-unreachable
    }
}
)");
}

// The result of run says only that near was joined; attached carries the outcome of the set-up and
// is read after run has finished its thread.
bool make_echo_pair(const NetNamespace& near, const NetNamespace& far) {
    bool attached = false;
    return near.ok() && near.run([&] { attached = attach_echo_far(far); }) && attached;
}

} // namespace orlavin::test
