#include "platform/random.hpp"

#include <cerrno>
#include <cstdlib>

#include <sys/random.h>

namespace orlavin::platform {

void random_bytes(std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Only a kernel without getrandom fails here; a predictable value is no way on.
            std::abort();
        }
        done += static_cast<std::size_t>(got);
    }
}

} // namespace orlavin::platform
