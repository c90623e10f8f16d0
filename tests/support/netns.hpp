#pragma once
// Network namespaces for tests that need a real network: made with `ip netns`, under names
// unique to the test process, and removed again. Only root can use them.

#include <functional>
#include <string>
#include <vector>

namespace orlavin::test {

// Runs a program with an argument list (no shell), its output discarded; true on exit code 0.
bool run_program(const std::vector<std::string>& args);

// Whether a program of that name is found on PATH (or in /usr/sbin, /sbin).
bool have_program(const std::string& name);

// Why namespace tests cannot run here, or empty when they can (root, `ip` and `nft` present).
std::string netns_unavailable();

class NetNamespace {
public:
    // A new namespace "orlavin-<tag>-<pid>-<n>" with its loopback up; check ok().
    explicit NetNamespace(const std::string& tag);
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

    // `ip -n NAME args...`.
    bool ip(const std::vector<std::string>& args) const;
    // Runs a program inside the namespace (`ip netns exec`).
    bool exec(const std::vector<std::string>& args) const;
    // Loads an nftables ruleset into the namespace.
    bool nft(const std::string& ruleset) const;
    // Writes a value to /proc/sys/<key> as seen inside the namespace (net.* keys are its own).
    bool sysctl(const std::string& key, const std::string& value) const;
    // Runs `body` on a thread that has joined the namespace (threads it starts inherit it);
    // returns after that thread has ended. False when the namespace could not be joined.
    bool run(const std::function<void()>& body) const;

private:
    std::string name_;
    bool ok_ = false;
};

// Links the calling thread's network namespace to a fresh namespace `far` by a veth pair: the
// near end gets 10.77.0.1/24 and fd77::1/64, `far` answers echo requests at .2 and ::2, drops
// them at .3 and ::3 and refuses them (host or address unreachable) at .4 and ::4. False when
// any step failed.
bool attach_echo_far(const NetNamespace& far);

// The same with the near end in the namespace `near`.
bool make_echo_pair(const NetNamespace& near, const NetNamespace& far);

} // namespace orlavin::test
