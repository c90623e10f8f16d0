#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process.hpp"

namespace orlavin::platform {
namespace {

// Whether descriptor `fd` is open in a tool started by Process::start; the tool is coreutils'
// test, for which /proc/self is the tool itself.
unsigned fd_open_in_tool(int fd) {
    auto tool = Process::start("test", {"-e", "/proc/self/fd/" + std::to_string(fd)});
    EXPECT_TRUE(tool.ok()) << tool.error();
    if (!tool.ok()) {
        return 2;
    }
    const Result<unsigned> status = tool->wait();
    EXPECT_TRUE(status.ok()) << status.error();
    return status.ok() ? *status : 2;
}

// A descriptor of the program that is not close-on-exec (opened by a library, or by code that
// forgot the flag) must not reach the tools: a listening socket held by a hanging tool would
// keep its port taken after the program is gone.
TEST(Process, ToolsGetOnlyTheStandardStreams) {
    const int plain = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(plain, 3);
    const int high = ::fcntl(plain, F_DUPFD, 300);
    ASSERT_GE(high, 300);
    struct Case {
        int fd;
        unsigned status; // test's exit status: 0 when open, 1 when not
    };
    const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {plain, 1}, {high, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(fd_open_in_tool(c.fd), c.status) << "descriptor " << c.fd;
    }
    ::close(high);
    ::close(plain);
}

} // namespace
} // namespace orlavin::platform
