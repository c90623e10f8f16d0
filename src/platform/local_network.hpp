#pragma once
// What the Local Network section shows, collected in-process: the IPv4 default route of
// lowest metric, that interface's IPv4 addresses and its IPv4 name servers. Blocking only on
// local files; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ip_address.hpp"
#include "platform/result.hpp"

namespace orlavin::platform {

struct DefaultRoute {
    std::string interface;
    IpAddress gateway; // 0.0.0.0 for a route without a next hop
};

// The default route (destination and mask 0, up) of lowest metric in the text of
// /proc/net/route; the first of equal metrics. Nothing when there is none.
std::optional<DefaultRoute> default_route_from(std::string_view proc_net_route);

// The IPv4 "nameserver" addresses of a resolv.conf text, in order.
std::vector<std::string> name_servers_from(std::string_view resolv_conf);

// The IPv4 addresses of the SERVERS= line of systemd-resolved's per-link state file
// ("1.1.1.1", "1.1.1.1:53", "1.1.1.1#dns.example" and IPv6 entries may stand there).
std::vector<std::string> link_servers_from(std::string_view link_state);

// The compact JSON object {"dns":[...],"gateway":"...","ip":[...]} of the default route's
// interface; fails with "No IPv4 default route." when there is none. When resolv.conf names
// only systemd-resolved's stub, the servers come from resolved's own files.
Result<std::string> local_network_json();

} // namespace orlavin::platform
