/*
 * Classifies a NAT by asking STUN servers how they see one UDP socket, then turns the findings
 * into a verdict, a summary and an advice index. For each server, run_nat_test resolves the name,
 * opens a socket and sends Test I; the first server that answers and names a usable alternate
 * address gets the full series, and its result is returned. All transactions with one server share
 * one socket, because the mappings being compared belong to its local port. The text and advice
 * functions read only the finished NatResult.
 */
#include <algorithm>
#include <charconv>
#include <chrono>

#include "platform/threads.hpp"
#include "stun/stun.hpp"

namespace orlavin::stun {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using run::lane_first;
using run::send_output;
using run::stopped;

constexpr auto resolve_wait = 5s;
constexpr auto resolve_poll = 100ms;
constexpr auto receive_timeout = 100ms;

struct ServerName {
    std::string host;
    std::uint16_t port = 0;
};

// "host:port" with a port of 1-65535.
std::optional<ServerName> parse_server(std::string_view entry) {
    const std::size_t colon = entry.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == entry.size()) {
        return std::nullopt;
    }
    const std::string_view digits = entry.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // from_chars accepts no sign or leading space and reports overflow, and the end test refuses
    // leftovers, so "+80", "80x" and an empty remainder all fail.
    if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) {
        return std::nullopt;
    }
    return ServerName{std::string(entry.substr(0, colon)), static_cast<std::uint16_t>(port)};
}

// The resolver's answer, awaited at most 5 s; a stop or a vanished resolver ends the wait.
std::optional<SocketAddress> resolve_server(const ServerName& name, bool lab,
                                            const run::StopFlag& stop) {
    auto [reply, answers] = platform::make_channel<std::optional<SocketAddress>>(1);
    // Detached: the system resolver cannot be interrupted; a late answer finds the receiver
    // gone and the thread ends by itself.
    platform::start_detached_thread(
        [host = name.host, port = name.port, reply = std::move(reply), lab]() mutable {
            // Uses the lambda's own copies, since the thread may outlive both this call and
            // `name`.
            resolve_stun_server_thread(host, port, std::move(reply), lab);
        });
    const auto deadline = Clock::now() + resolve_wait;
    // Waiting in short slices lets a stop be noticed after about one poll instead of the full 5 s.
    while (!run::stopped(stop) && Clock::now() < deadline) {
        if (auto answer = answers.recv_for(resolve_poll)) {
            // Two optionals are nested here: the outer one says that a reply arrived, the inner
            // one may still be empty, and then the wait ends at once without an address.
            return *answer;
        }
        if (answers.closed()) {
            break;
        }
    }
    return std::nullopt;
}

// The socket for all transactions with one server, and its local endpoint, which nat_verdict
// compares with the mapped one to tell whether there is a NAT at all.
struct TestSocket {
    platform::UdpSocket socket;
    SocketAddress lan_endpoint;
};

// The test socket, bound to the local address of the route to `server`.
platform::Result<TestSocket> open_test_socket(const SocketAddress& server) {
    IpAddress local_ip;
    {
        // Connecting a UDP socket sends nothing, but makes the system choose a route and so a
        // local address. The test socket needs that concrete address: bound to the wildcard it
        // would report the wildcard as its own, which could not equal a mapped endpoint, and a
        // path without NAT would go unnoticed.
        auto probe = platform::UdpSocket::bind(SocketAddress{IpAddress::v4(0), 0});
        if (!probe) {
            return platform::fail(probe.error());
        }
        if (auto connected = probe->connect(server); !connected) {
            return platform::fail(connected.error());
        }
        auto local = probe->local_address();
        if (!local) {
            return platform::fail(local.error());
        }
        local_ip = local->ip;
    }
    // Port 0 lets the system choose a free port. The socket stays unconnected because the series
    // must exchange datagrams with several server endpoints.
    auto socket = platform::UdpSocket::bind(SocketAddress{local_ip, 0});
    if (!socket) {
        return platform::fail(socket.error());
    }
    if (auto timeout = socket->set_receive_timeout(receive_timeout); !timeout) {
        return platform::fail(timeout.error());
    }
    auto lan = socket->local_address();
    if (!lan) {
        return platform::fail(lan.error());
    }
    return TestSocket{std::move(socket).value(), *lan};
}

// Keeps the list free of duplicates, as two entries are later read as two different public
// addresses. An empty reply adds nothing.
void add_public_ip(NatResult& result, const StunReply& reply) {
    if (reply && std::find(result.public_ips.begin(), result.public_ips.end(), reply->mapped.ip) ==
                     result.public_ips.end()) {
        result.public_ips.push_back(reply->mapped.ip);
    }
}

// The RFC 5780 series against primary P and alternate A, after Test I answered.
void run_series(TransactionContext& context, const SocketAddress& primary,
                const SocketAddress& alternate, const SocketAddress& test1_mapped,
                NatResult& result) {
    // Filtering is tested from the most open kind to the strictest, ending at the first answer. It
    // must come before the mapping tests: so far the socket has sent only to the primary, so an
    // answer from the alternate shows that the NAT lets in a stranger. The mapping tests send to
    // the alternate's address and would themselves open the filter for it.
    if (stun_transaction(context, primary, alternate, change_ip_and_port,
                         "Filtering II — change IP and port")) {
        result.filtering = NatBehavior::EndpointIndependent;
    } else if (stun_transaction(context, primary, SocketAddress{primary.ip, alternate.port},
                                change_port, "Filtering III — change port")) {
        // An answer from the primary's IP with another port came through, while one from another
        // IP did not: the filter looks at the address alone.
        result.filtering = NatBehavior::AddressDependent;
    } else if (stun_transaction(context, primary, primary, 0, "Control — primary reachable")) {
        // The primary still answers a plain request, so the two silences above are put down to the
        // filter. Without this control, a server that had stopped answering would look like the
        // strictest NAT.
        result.filtering = NatBehavior::AddressAndPortDependent;
    } else {
        result.filtering = NatBehavior::Unknown;
    }

    const SocketAddress alternate_ip{alternate.ip, primary.port};
    const StunReply mapping2 = stun_transaction(context, alternate_ip, alternate_ip, 0,
                                                "Mapping II — alternate IP, primary port");
    const StunReply mapping3 =
        stun_transaction(context, alternate, alternate, 0, "Mapping III — alternate IP and port");

    if (!mapping2) {
        result.mapping = NatBehavior::Unknown;
    } else if (!mapping3) {
        // Without III, an unchanged mapping is taken as endpoint-independent, but a changed one
        // cannot be told apart as address-dependent or address-and-port-dependent.
        result.mapping = mapping2->mapped == test1_mapped ? NatBehavior::EndpointIndependent
                                                          : NatBehavior::Unknown;
    } else if (mapping2->mapped != mapping3->mapped) {
        result.mapping = NatBehavior::AddressAndPortDependent;
    } else {
        result.mapping = mapping2->mapped == test1_mapped ? NatBehavior::EndpointIndependent
                                                          : NatBehavior::AddressDependent;
    }
    // The strictest filtering result rests on silence from the alternate endpoint. If that
    // endpoint does not answer a direct request either, the silence may not be the filter's doing,
    // so the result is withdrawn. The other results rest on answers received and stay.
    if (!mapping3 && result.filtering == NatBehavior::AddressAndPortDependent) {
        result.filtering = NatBehavior::Unknown;
    }
    add_public_ip(result, mapping2);
    add_public_ip(result, mapping3);
}

std::string endpoint_text(const std::optional<SocketAddress>& endpoint) {
    return endpoint ? endpoint->to_string() : "Unavailable";
}

} // namespace

std::string_view behavior_name(NatBehavior behavior) {
    switch (behavior) {
    case NatBehavior::EndpointIndependent:
        return "Endpoint-independent";
    case NatBehavior::AddressDependent:
        return "Address-dependent";
    case NatBehavior::AddressAndPortDependent:
        return "Address-and-port-dependent";
    case NatBehavior::Unknown:
        break;
    }
    return "Unknown";
}

NatResult run_nat_test(const run::StopFlag& stop, const run::EventSender& sender,
                       const NatTestOptions& options) {
    std::optional<NatResult> fallback;
    for (const std::string& entry : options.servers) {
        if (run::stopped(stop)) {
            break;
        }
        const auto name = parse_server(entry);
        // Rebuilt from the parsed parts, so a port written "0080" is shown as "80". An entry that
        // does not parse is shown as it stands and ends in the same message as a failed lookup.
        const std::string server_text =
            name ? name->host + ":" + std::to_string(name->port) : entry;
        run::send_output(sender, run::lane_first, "\nSTUN server : " + server_text + "\n");

        const auto server = name ? resolve_server(*name, options.lab, stop) : std::nullopt;
        if (!server) {
            run::send_output(sender, run::lane_first,
                             "Could not resolve an IPv4 server address.\n");
            continue;
        }
        auto test_socket = open_test_socket(*server);
        if (!test_socket) {
            run::send_output(sender, run::lane_first, "[" + test_socket.error() + "]\n");
            continue;
        }
        // Borrows the socket, flag and sender by reference, so it must not be kept beyond this
        // pass of the loop.
        TransactionContext context{test_socket->socket, stop, sender};
        const StunReply test1 =
            stun_transaction(context, *server, *server, 0, "Test I — UDP connectivity");
        if (!test1) {
            continue;
        }

        NatResult result;
        result.server = server_text;
        result.public_ips.push_back(test1->mapped.ip);
        result.stun_public_endpoint = test1->mapped;
        result.lan_endpoint = test_socket->lan_endpoint;

        const auto& other = test1->other_address;
        // Both IP and port must differ. With the same IP, Filtering II would change only the port;
        // with the same port, Mapping II and III would go to the same destination and their
        // comparison would say nothing.
        if (other && is_usable_stun_address(*other, options.lab) && other->ip != server->ip &&
            other->port != server->port) {
            run_series(context, *server, *other, test1->mapped, result);
            result.stopped = run::stopped(stop);
            return result;
        }
        run::send_output(sender, run::lane_first,
                         "The server does not advertise an alternate RFC 5780 address.\n");
        if (!fallback) {
            fallback = std::move(result);
        }
    }
    // Without a fallback the result is empty, which nat_verdict reads as no STUN response unless
    // the test was stopped. With one, mapping and filtering are still Unknown.
    NatResult result = fallback ? std::move(*fallback) : NatResult{};
    result.stopped = run::stopped(stop);
    return result;
}

// The order of the tests decides: a stop outranks everything, and the mapping is looked at only
// once there is a single public IP and an endpoint unlike the local one.
std::string_view nat_verdict(const NatResult& result) {
    if (result.stopped) {
        return "Stopped — partial observations";
    }
    // Mappings seen behind different public IPs may belong to different paths, so they are not
    // classified even though run_series has filled in a mapping.
    if (result.public_ips.size() >= 2) {
        return "Inconclusive — multiple STUN public IPs";
    }
    if (!result.stun_public_endpoint) {
        return "Inconclusive — no STUN response";
    }
    // IP and port must both match; a NAT that keeps the port number still differs in the IP.
    if (result.lan_endpoint && *result.lan_endpoint == *result.stun_public_endpoint) {
        return "No NAT detected on the tested path";
    }
    if (result.mapping == NatBehavior::AddressDependent ||
        result.mapping == NatBehavior::AddressAndPortDependent) {
        return "Symmetric NAT (destination-dependent mapping)";
    }
    if (result.mapping == NatBehavior::EndpointIndependent) {
        switch (result.filtering) {
        case NatBehavior::EndpointIndependent:
            return "Full-cone NAT";
        case NatBehavior::AddressDependent:
            return "Restricted-cone NAT";
        case NatBehavior::AddressAndPortDependent:
            return "Port-restricted-cone NAT";
        case NatBehavior::Unknown:
            break;
        }
    }
    // Reached when the mapping is Unknown, or when it is endpoint-independent but the filtering is
    // Unknown.
    return "NAT detected — type inconclusive";
}

std::string nat_summary(const NatResult& result) {
    std::string text = "NAT Test Summary\n================\nNAT Type : ";
    text += nat_verdict(result);
    text += "\nLAN endpoint : " + endpoint_text(result.lan_endpoint);
    text += "\nSTUN public endpoint : " + endpoint_text(result.stun_public_endpoint);
    text += "\nMapping : ";
    text += behavior_name(result.mapping);
    text += "\nFiltering : ";
    text += behavior_name(result.filtering);
    text += "\nServer : " + (result.server.empty() ? std::string("Unavailable") : result.server);
    text += "\n";
    // Depends on the count alone, so a stopped test that saw two addresses lists them too,
    // although its verdict does not mention them.
    if (result.public_ips.size() >= 2) {
        text += "Multiple STUN public IPs : ";
        for (std::size_t i = 0; i < result.public_ips.size(); ++i) {
            text += (i == 0 ? "" : ", ") + result.public_ips[i].to_string();
        }
        text += "\n";
    }
    text += "\nUDP behavior observed on this path only.\n";
    return text;
}

// The numbers are positions in the table of nat_advice_text, so both must change together. Equal
// local and public endpoints have no case here: a PC without NAT is judged by its mapping and
// filtering, and gets 1 if unrequested datagrams are blocked.
std::optional<std::uint8_t> nat_advice_index(const NatResult& result, bool http_public_ip) {
    if (result.stopped) {
        return std::nullopt;
    }
    if (result.public_ips.size() > 1) {
        return 5;
    }
    if (!result.stun_public_endpoint) {
        // With 3 the public-IP lookup worked and only STUN was silent; with 4 neither gave an
        // address.
        return http_public_ip ? 3 : 4;
    }
    switch (result.mapping) {
    case NatBehavior::AddressDependent:
    case NatBehavior::AddressAndPortDependent:
        return 2;
    case NatBehavior::Unknown:
        return 6;
    case NatBehavior::EndpointIndependent:
        break;
    }
    switch (result.filtering) {
    case NatBehavior::EndpointIndependent:
        return 0;
    case NatBehavior::AddressDependent:
    case NatBehavior::AddressAndPortDependent:
        return 1;
    case NatBehavior::Unknown:
        break;
    }
    // The mapping is endpoint-independent but the filtering is Unknown, so neither 0 nor 1 can be
    // chosen.
    return 6;
}

std::string_view nat_advice_text(std::uint8_t index) {
    static constexpr std::string_view texts[] = {
        "Open NAT — endpoint-independent mapping and filtering.\nYou may be able to host a "
        "public server on this PC if your router has a PUBLIC WAN IP and the server's ports are "
        "reachable from the internet.",
        "Moderate NAT — incoming UDP is restricted on this path.\nOn a trusted network, try "
        "setting the PC's network profile to Private and forward the required UDP ports if your "
        "router has a PUBLIC WAN IP.",
        "Strict NAT — UDP mapping depends on the destination.\nOn a trusted network, try setting "
        "the PC's network profile to Private and forward the required UDP ports if your router "
        "has a PUBLIC WAN IP.",
        "No STUN reply — check the router firewall and retry.",
        "No STUN reply or public IP — check your internet connection and retry.",
        "Multiple public IPs observed — rerun with the PC routed through one WAN to classify "
        "that path.",
        "NAT type inconclusive — rerun the test.",
    };
    // The table has seven texts, so 6 is the last valid index; 7 and above give an empty view
    // instead of reading past the end. The views point at string literals and stay valid after the
    // return.
    return index < std::size(texts) ? texts[index] : std::string_view();
}

} // namespace orlavin::stun
