/*
 * Calls resolve_with_timeout with an address, a local name and a name that cannot resolve. Failure
 * shows as an empty list, and a stop flag passed by the caller ends the wait.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "diagnostics/resolve.hpp"

using namespace orlavin::diagnostics;
namespace run = orlavin::run;
using namespace std::chrono_literals;

namespace {
// A label longer than 63 characters: the resolver refuses the name without asking any server.
const std::string unresolvable = std::string(64, 'x') + ".invalid";
} // namespace

TEST(ResolveWithTimeout, LiteralsNamesAndFailures) {
    run::StopFlag stop{false};
    const auto literal = resolve_with_timeout("2001:db8::1", stop);
    ASSERT_EQ(literal.size(), 1u);
    EXPECT_EQ(literal[0].to_string(), "2001:db8::1");

    const auto local = resolve_with_timeout("localhost", stop);
    ASSERT_FALSE(local.empty()) << "localhost comes from /etc/hosts";
    bool loopback = false;
    for (const auto& a : local) {
        // Either loopback address will do, since the hosts file decides which are listed and in
        // what order.
        loopback |= a.to_string() == "127.0.0.1" || a.to_string() == "::1";
    }
    EXPECT_TRUE(loopback);

    EXPECT_TRUE(resolve_with_timeout(unresolvable, stop).empty());
}

TEST(ResolveWithTimeout, StopEndsTheWait) {
    // Already set before the call, so the empty list has to come back within a second.
    run::StopFlag stop{true};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(resolve_with_timeout(unresolvable, stop).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}
