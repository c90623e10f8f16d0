#pragma once
// Operating-system error texts in the form every message of the program uses.

#include <string>

namespace orlavin::platform {

// The system's message for `code`, then " (os error N)".
std::string os_error_text(int code);

// os_error_text of the calling thread's current errno.
std::string last_os_error();

} // namespace orlavin::platform
