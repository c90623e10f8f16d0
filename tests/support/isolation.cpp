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

// Private first, so that the mounts that follow never show outside this thread.
platform::Status make_mounts_private() {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return os_failure("Cannot make mounts private");
    }
    return {};
}

platform::Status enter_private_namespaces(const std::string& resolv_conf) {
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        return os_failure("Private namespaces unavailable");
    }
    if (platform::Status made = make_mounts_private(); !made) {
        return made;
    }
    if (mount(resolv_conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
        return os_failure("Cannot bind a private resolv.conf");
    }
    if (!run_program({"ip", "link", "set", "lo", "up"})) {
        return platform::fail("Cannot bring up the private loopback.");
    }
    return {};
}

platform::Status lay_programs_over_usr_bin(const std::filesystem::path& programs) {
    if (unshare(CLONE_NEWNS) != 0) {
        return os_failure("Private mount namespace unavailable");
    }
    if (platform::Status made = make_mounts_private(); !made) {
        return made;
    }
    // Two lower layers and no upper one: the overlay is read-only and needs no work folder.
    const std::string options = "lowerdir=" + programs.string() + ":/usr/bin";
    if (mount("overlay", "/usr/bin", "overlay", MS_RDONLY, options.c_str()) != 0) {
        return os_failure("Cannot lay " + programs.string() + " over /usr/bin");
    }
    return {};
}

// Namespaces belong to the thread that enters them: the test's own threads keep the machine's
// view, and everything entered here is gone when this thread ends.
platform::Status run_entered(const std::function<platform::Status()>& enter,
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
    return run_entered([&] { return enter_private_namespaces(resolv_conf); }, body);
}

platform::Status run_with_programs(const std::filesystem::path& programs,
                                   const std::function<void()>& body) {
    return run_entered([&] { return lay_programs_over_usr_bin(programs); }, body);
}

} // namespace orlavin::test
