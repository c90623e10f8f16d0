#pragma once
// Test code that must not touch the machine's own network set-up runs on a thread of its own
// inside private namespaces; programs and threads started from that thread inherit them.

#include <filesystem>
#include <functional>
#include <string>

#include "platform/result.hpp"

namespace orlavin::test {

// Runs `body` on a new thread with a network namespace of its own (only a loopback, up) and
// a private mount namespace in which the file `resolv_conf` stands in for /etc/resolv.conf.
// Needs root; the error says why the set-up failed.
platform::Status run_isolated(const std::string& resolv_conf, const std::function<void()>& body);

// Runs `body` on a new thread (in the caller's network namespace) with a private mount
// namespace in which the files of the folder `programs` stand in /usr/bin beside, and in place
// of, the machine's own: a read-only overlay that no other thread or process sees. A program
// that calls its tools by full path finds the test's fakes there. Needs root.
platform::Status run_with_programs(const std::filesystem::path& programs,
                                   const std::function<void()>& body);

} // namespace orlavin::test
