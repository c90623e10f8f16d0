#pragma once
// The system resolver (blocking; call it from a thread that may wait).

#include <string>
#include <vector>

#include "platform/ip_address.hpp"
#include "platform/result.hpp"

namespace orlavin::platform {

// Every address (IPv4 and IPv6) the system resolver gives for `host`, in its order, without
// repeats; a resolver error is its own message.
Result<std::vector<IpAddress>> resolve_host(const std::string& host);

} // namespace orlavin::platform
