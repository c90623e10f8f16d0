#include "platform/random.hpp"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <sys/random.h>

#include "platform/os_error.hpp"

namespace orlavin::platform {
namespace {

// Reads the whole span from getrandom; the errno of a failure, or 0.
int fill_random(std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

} // namespace

void random_bytes(std::span<std::uint8_t> bytes) {
    if (fill_random(bytes) != 0) {
        // Only a kernel without getrandom fails here; a predictable value is no way on.
        std::abort();
    }
}

Result<std::string> random_hex(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    if (const int code = fill_random(bytes); code != 0) {
        return fail("The system's random source failed: " + os_error_text(code));
    }
    return hex_lower(bytes);
}

} // namespace orlavin::platform
