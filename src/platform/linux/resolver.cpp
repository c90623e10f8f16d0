#include "platform/resolver.hpp"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "platform/os_error.hpp"

namespace orlavin::platform {

Result<std::vector<IpAddress>> resolve_host(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM; // one entry per address rather than one per socket type
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), "0", &hints, &list);
    if (rc != 0) {
        if (rc == EAI_SYSTEM) {
            return fail(last_os_error());
        }
        return fail(gai_strerror(rc));
    }
    std::vector<IpAddress> addresses;
    for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        IpAddress address;
        if (entry->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            address = IpAddress::v4(ntohl(in->sin_addr.s_addr));
        } else if (entry->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            std::array<std::uint8_t, 16> bytes{};
            std::memcpy(bytes.data(), &in6->sin6_addr, 16);
            address = IpAddress::v6(bytes);
        } else {
            continue;
        }
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
            addresses.push_back(address);
        }
    }
    freeaddrinfo(list);
    return addresses;
}

} // namespace orlavin::platform
