// libFuzzer harness: any bytes as the destination and port texts; the parsers must return a
// result or one of their sentences, and every target they return must be well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/ip_address.hpp"
#include "targets/targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::uint16_t> ports = {443, 80};
    const auto result = orlavin::targets::parse_destinations(text, ports);
    if (result.ok()) {
        if (result->empty()) {
            std::abort();
        }
        for (const auto& target : *result) {
            if (target.host.empty() || target.port == 0) {
                std::abort();
            }
            const auto ip = orlavin::platform::parse_ip_address(target.host);
            if (ip && ip->to_string() != target.host) {
                std::abort(); // addresses come out in canonical text
            }
            if (!ip) {
                for (char c : target.host) {
                    const bool ok =
                        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
                    if (!ok || target.host.size() > 253) {
                        std::abort();
                    }
                }
            }
        }
    } else if (result.error().empty()) {
        std::abort();
    }
    const auto port_list = orlavin::targets::parse_tcp_ports(text);
    if (port_list.ok() && port_list->empty()) {
        std::abort();
    }
    return 0;
}
