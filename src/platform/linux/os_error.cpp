#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace orlavin::platform {

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r returns a pointer that may or may not be the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    std::string message = text != nullptr ? text : "Unknown error";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return message + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error() {
    return os_error_text(errno);
}

} // namespace orlavin::platform
