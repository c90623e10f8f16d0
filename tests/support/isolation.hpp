#pragma once
// Running test code where it cannot touch the machine's own network set-up: on a thread of
// its own inside private namespaces. Programs and threads started from that thread inherit
// them. Needs root; the returned error says why the set-up failed.

#include <functional>
#include <string>

#include "platform/result.hpp"

namespace orlavin::test {

// Runs `body` on a new thread with a network namespace of its own (only a loopback, up) and
// a private mount namespace in which `resolv_conf` stands in for /etc/resolv.conf.
platform::Status run_isolated(const std::string& resolv_conf, const std::function<void()>& body);

// Runs `body` on a new thread inside the named network namespace (see `ip netns`).
platform::Status run_in_netns(const std::string& name, const std::function<void()>& body);

} // namespace orlavin::test
