#include "platform/local_network.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace orlavin::platform {

namespace {

constexpr unsigned route_up = 0x1;

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
            ++i;
        }
        std::size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') {
            ++end;
        }
        if (end > i) {
            words.push_back(line.substr(i, end - i));
        }
        i = end;
    }
    return words;
}

template <typename F>
void for_each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        f(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

std::optional<std::uint32_t> hex_word(std::string_view text) {
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        value <<= 4;
        if (c >= '0' && c <= '9') {
            value |= static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            value |= static_cast<std::uint32_t>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            value |= static_cast<std::uint32_t>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
    }
    return value;
}

std::optional<unsigned long> decimal(std::string_view text) {
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value;
}

// The kernel prints the address word as a native number: its bytes in memory are the
// address in network order.
IpAddress route_address(std::uint32_t word) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    return IpAddress::v4(std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                         std::uint32_t{bytes[2]} << 8 | bytes[3]);
}

std::string read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool only_stub(const std::vector<std::string>& servers) {
    return !servers.empty() && std::all_of(servers.begin(), servers.end(), [](const auto& s) {
        return s == "127.0.0.53" || s == "127.0.0.54";
    });
}

std::vector<std::string> dns_servers(const std::string& interface) {
    auto servers = name_servers_from(read_text("/etc/resolv.conf"));
    if (!only_stub(servers)) {
        return servers;
    }
    // systemd-resolved's stub: ask its state for the servers of this link, then its full list.
    if (const unsigned index = if_nametoindex(interface.c_str()); index != 0) {
        const std::string link = "/run/systemd/resolve/netif/" + std::to_string(index);
        auto on_link = link_servers_from(read_text(link.c_str()));
        if (!on_link.empty()) {
            return on_link;
        }
    }
    auto upstream = name_servers_from(read_text("/run/systemd/resolve/resolv.conf"));
    return upstream.empty() ? servers : upstream;
}

std::vector<std::string> interface_addresses(const std::string& interface) {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return addresses;
    }
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            entry->ifa_name == nullptr) {
            continue;
        }
        // An address with a label ("eth0:1") belongs to the interface too.
        const std::string_view name = entry->ifa_name;
        if (name != interface &&
            !(name.size() > interface.size() && name.substr(0, interface.size()) == interface &&
              name[interface.size()] == ':')) {
            continue;
        }
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        std::uint32_t word = in->sin_addr.s_addr;
        addresses.push_back(route_address(word).to_string());
    }
    freeifaddrs(list);
    return addresses;
}

void append_list(std::string& json, const std::vector<std::string>& items) {
    json += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            json += ',';
        }
        json += '"' + items[i] + '"'; // address texts: nothing to escape
    }
    json += ']';
}

} // namespace

std::optional<DefaultRoute> default_route_from(std::string_view proc_net_route) {
    std::optional<DefaultRoute> best;
    unsigned long best_metric = std::numeric_limits<unsigned long>::max();
    bool header = true;
    for_each_line(proc_net_route, [&](std::string_view line) {
        if (header) {
            header = false;
            return;
        }
        const auto words = split_words(line);
        if (words.size() < 8) {
            return;
        }
        const auto destination = hex_word(words[1]);
        const auto gateway = hex_word(words[2]);
        const auto flags = hex_word(words[3]);
        const auto metric = decimal(words[6]);
        const auto mask = hex_word(words[7]);
        if (!destination || !gateway || !flags || !metric || !mask || *destination != 0 ||
            *mask != 0 || (*flags & route_up) == 0) {
            return;
        }
        if (!best || *metric < best_metric) {
            best = DefaultRoute{std::string(words[0]), route_address(*gateway)};
            best_metric = *metric;
        }
    });
    return best;
}

std::vector<std::string> name_servers_from(std::string_view resolv_conf) {
    std::vector<std::string> servers;
    for_each_line(resolv_conf, [&](std::string_view line) {
        const auto words = split_words(line);
        if (words.size() >= 2 && words[0] == "nameserver") {
            if (auto address = parse_ipv4(words[1])) {
                servers.push_back(address->to_string());
            }
        }
    });
    return servers;
}

std::vector<std::string> link_servers_from(std::string_view link_state) {
    std::vector<std::string> servers;
    for_each_line(link_state, [&](std::string_view line) {
        constexpr std::string_view key = "SERVERS=";
        if (line.substr(0, key.size()) != key) {
            return;
        }
        for (std::string_view word : split_words(line.substr(key.size()))) {
            word = word.substr(0, word.find('#'));
            if (auto colon = word.find(':'); colon != std::string_view::npos &&
                                             word.find(':', colon + 1) == std::string_view::npos) {
                word = word.substr(0, colon); // "a.b.c.d:port"
            }
            if (auto address = parse_ipv4(word)) {
                servers.push_back(address->to_string());
            }
        }
    });
    return servers;
}

Result<std::string> local_network_json() {
    // The calling thread's own table: /proc/net shows the main thread's network namespace,
    // and a thread may live in another one (the tests' private namespaces do).
    std::string table = read_text("/proc/thread-self/net/route");
    if (table.empty()) {
        table = read_text("/proc/net/route"); // kernels before 3.17
    }
    const auto route = default_route_from(table);
    if (!route) {
        return fail("No IPv4 default route.");
    }
    std::string json = "{\"dns\":";
    append_list(json, dns_servers(route->interface));
    json += ",\"gateway\":\"" + route->gateway.to_string() + "\",\"ip\":";
    append_list(json, interface_addresses(route->interface));
    json += '}';
    return json;
}

} // namespace orlavin::platform
