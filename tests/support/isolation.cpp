#include "support/isolation.hpp"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "support/program.hpp"

namespace orlavin::test {

namespace {

platform::Error os_failure(const std::string& what) {
    return platform::fail(what + ": " + std::strerror(errno) + ".");
}

// Namespaces belong to the thread that enters them, so the body runs on a fresh one that
// ends with it; the test's own threads keep the machine's view.
platform::Status on_own_thread(const std::function<platform::Status()>& enter,
                               const std::function<void()>& body) {
    platform::Status status;
    std::thread([&] {
        status = enter();
        if (status) {
            body();
        }
    }).join();
    return status;
}

} // namespace

platform::Status run_isolated(const std::string& resolv_conf, const std::function<void()>& body) {
    return on_own_thread(
        [&]() -> platform::Status {
            if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
                return os_failure("Private namespaces unavailable");
            }
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                return os_failure("Cannot make mounts private");
            }
            if (mount(resolv_conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
                return os_failure("Cannot bind a private resolv.conf");
            }
            const auto up = run_program({"ip", "link", "set", "lo", "up"});
            if (up.exit_code != 0) {
                return platform::fail("Cannot bring up the private loopback: " + up.output);
            }
            return {};
        },
        body);
}

platform::Status run_in_netns(const std::string& name, const std::function<void()>& body) {
    return on_own_thread(
        [&]() -> platform::Status {
            const std::string path = "/run/netns/" + name;
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                return os_failure("Cannot open " + path);
            }
            const int rc = setns(fd, CLONE_NEWNET);
            close(fd);
            if (rc != 0) {
                return os_failure("Cannot enter " + name);
            }
            return {};
        },
        body);
}

} // namespace orlavin::test
