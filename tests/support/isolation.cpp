#include "support/isolation.hpp"

#include <cerrno>
#include <cstring>
#include <thread>

#include <sched.h>
#include <sys/mount.h>

#include "support/netns.hpp"

namespace orlavin::test {

namespace {

platform::Error os_failure(const std::string& what) {
    return platform::fail(what + ": " + std::strerror(errno) + ".");
}

platform::Status enter_private_namespaces(const std::string& resolv_conf) {
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        return os_failure("Private namespaces unavailable");
    }
    // Private first, so that the bind mount below never shows outside this thread.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return os_failure("Cannot make mounts private");
    }
    if (mount(resolv_conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
        return os_failure("Cannot bind a private resolv.conf");
    }
    if (!run_program({"ip", "link", "set", "lo", "up"})) {
        return platform::fail("Cannot bring up the private loopback.");
    }
    return {};
}

} // namespace

platform::Status run_isolated(const std::string& resolv_conf, const std::function<void()>& body) {
    // Namespaces belong to the thread that enters them: the test's own threads keep the
    // machine's view, and everything here is gone when this thread ends.
    platform::Status status;
    std::thread([&] {
        status = enter_private_namespaces(resolv_conf);
        if (status) {
            body();
        }
    }).join();
    return status;
}

} // namespace orlavin::test
