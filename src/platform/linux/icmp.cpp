/*
 * Sends ICMP echo requests over IPv4 or IPv6 and waits for the answer that belongs to each.
 * Opening prefers a datagram ICMP socket and falls back to a raw one, and that choice decides how
 * answers are read: raw packets carry replies and errors alike, while a datagram socket delivers
 * errors through its error queue. An echo call builds the packet, sends it, then polls and parses
 * until something matches its identifier, sequence and, for raw errors, destination, or the
 * deadline passes. ICMP errors from both paths go through icmp_error_status, so callers see one
 * set of status codes. The sequence counter lives in the socket object and advances with each
 * request that is built.
 */
#include "platform/icmp.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/os_error.hpp"

namespace orlavin::platform {

namespace {

using Clock = std::chrono::steady_clock;
using Family = IpAddress::Family;

// These are the type values on the wire, used for building, parsing and filtering alike. The four
// ICMPv6 error types must stay the unbroken range 1 to 4, because parse_raw_v6 tests them as a
// range.
constexpr std::uint8_t v4_echo_reply = 0;
constexpr std::uint8_t v4_dest_unreachable = 3;
constexpr std::uint8_t v4_source_quench = 4;
constexpr std::uint8_t v4_echo_request = 8;
constexpr std::uint8_t v4_time_exceeded = 11;
constexpr std::uint8_t v4_param_problem = 12;
constexpr std::uint8_t v6_dest_unreachable = 1;
constexpr std::uint8_t v6_packet_too_big = 2;
constexpr std::uint8_t v6_time_exceeded = 3;
constexpr std::uint8_t v6_param_problem = 4;
constexpr std::uint8_t v6_echo_request = 128;
constexpr std::uint8_t v6_echo_reply = 129;
constexpr std::uint8_t protocol_icmp = 1;
constexpr std::uint8_t protocol_icmpv6 = 58;
// Both families share this echo layout: type at 0, code at 1, checksum at 2, identifier at 4,
// sequence at 6, data from 8 on.
constexpr std::size_t icmp_header_size = 8;
constexpr std::size_t ipv6_header_size = 40;

// Reads network byte order a byte at a time, so p needs no alignment: 12 34 gives 0x1234. The
// caller must have checked that two bytes are there.
std::uint16_t read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

void write16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

// One's complement sum over 16-bit words, with the checksum field itself still zero. The packet 08
// 00 00 00 00 01 00 02 sums to 0x0803 and gives 0xF7FC.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        sum += read16(&bytes[i]);
    }
    // An odd last byte counts as the high half of a word padded with zero.
    if (i < bytes.size()) {
        sum += static_cast<std::uint32_t>(bytes[i]) << 8;
    }
    // Folds the carries back in, and repeats because folding can carry again: 0x1FFFF becomes
    // 0x10000 and then 1.
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

// Raw sockets of one process must not pick up each other's replies: each gets its own
// identifier, counted on from a random start.
std::uint16_t next_raw_identifier() {
    // Initialised once, even when several threads open sockets together. If no random bytes come,
    // the process id still gives different processes different starts.
    static std::atomic<std::uint16_t> next = [] {
        std::uint16_t seed = 0;
        if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
            seed = static_cast<std::uint16_t>(getpid());
        }
        return seed;
    }();
    // The atomic increment alone keeps the numbers distinct, so relaxed order is enough. The
    // counter wraps from 65535 to 0, so an identifier repeats only after 65536 raw sockets.
    return next.fetch_add(1, std::memory_order_relaxed);
}

// The storage starts zeroed, so the port stays 0. The IPv4 value needs htonl because it is held in
// host order; the IPv6 bytes are already in network order. length receives the size of the
// family's own structure, which sendto needs, not that of the storage.
sockaddr_storage socket_address(const IpAddress& address, socklen_t& length) {
    sockaddr_storage storage{};
    if (address.is_v4()) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(address.v4_value());
        length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
        length = sizeof(sockaddr_in6);
    }
    return storage;
}

// The reverse of socket_address. A family other than AF_INET is read as IPv6, so it suits only
// addresses that came from these two kinds of socket.
IpAddress address_of(const sockaddr_storage& storage) {
    if (storage.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        return IpAddress::v4(ntohl(in->sin_addr.s_addr));
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &in6->sin6_addr, 16);
    return IpAddress::v6(bytes);
}

// For IPv4 only the first four bytes hold the address, so the rest are not looked at.
bool is_unspecified(const IpAddress& address) {
    const std::size_t size = address.is_v4() ? 4 : 16;
    for (std::size_t i = 0; i < size; ++i) {
        if (address.bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// The address's family sets the length, so the caller must have made sure that 4 or 16 bytes can
// be read.
bool same_address(const std::uint8_t* bytes, const IpAddress& address) {
    const std::size_t size = address.is_v4() ? 4 : 16;
    return std::memcmp(bytes, address.bytes.data(), size) == 0;
}

// Keeps the echo replies of other identifiers out of a raw socket's queue; everything else
// (the ICMP errors, which quote our request further in) passes to the user-space check.
void attach_identifier_filter(int fd, Family family, std::uint16_t id) {
    // Both programs load the type first. If it is not an echo reply, the jump skips two
    // instructions and lands on the accepting return; if it is, the identifier at offset 4 decides
    // between accepting and the final return of 0, which drops the packet. The jump distances
    // count instructions, so adding one means adjusting them. BPF loads convert to host order,
    // which is why id is compared without htons.
    std::vector<sock_filter> code;
    if (family == Family::V4) {
        // The raw IPv4 socket sees the IP header first: X = its length.
        code = {
            BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
            BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, v4_echo_reply, 0, 2),
            BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
            BPF_STMT(BPF_RET | BPF_K, 0),
        };
    } else {
        // A raw ICMPv6 socket delivers no IPv6 header, so fixed offsets from the start of the
        // packet are enough here.
        code = {
            BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, v6_echo_reply, 0, 2),
            BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
            BPF_STMT(BPF_RET | BPF_K, 0),
        };
    }
    // The length counts instructions, not bytes. The kernel copies the program during setsockopt,
    // so the local vector may go away afterwards.
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    // Only an optimisation: without it the identifier is still checked below.
    (void)setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

// Narrows a raw socket to the message types the parsers understand. Results are ignored because
// the parsers test the type again.
void allow_only_echo_answers(int fd, Family family) {
    if (family == Family::V4) {
        // A set bit blocks its type, hence the inversion: types 0, 3, 4, 11 and 12 form 0x1819, so
        // the mask is 0xFFFFE7E6.
        icmp_filter filter{};
        filter.data =
            ~((1u << v4_echo_reply) | (1u << v4_dest_unreachable) | (1u << v4_source_quench) |
              (1u << v4_time_exceeded) | (1u << v4_param_problem));
        (void)setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    } else {
        // Here the logic runs the other way: everything is blocked first, then single types are
        // let through.
        icmp6_filter filter{};
        ICMP6_FILTER_SETBLOCKALL(&filter);
        for (int type : {v6_echo_reply, v6_dest_unreachable, v6_packet_too_big, v6_time_exceeded,
                         v6_param_problem}) {
            ICMP6_FILTER_SETPASS(type, &filter);
        }
        (void)setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    }
}

// What an answer must carry to belong to the current request. Numbers are in host order, as read16
// returns them. For a datagram socket the identifier is known only after sending, so echo fills it
// in then.
struct Match {
    std::uint16_t id = 0;
    std::uint16_t sequence = 0;
    IpAddress destination;
};

// An echo header quoted inside an ICMP error: ours when type, identifier and sequence fit.
bool quotes_our_request(const std::uint8_t* icmp, std::uint8_t request_type, const Match& match,
                        bool check_id) {
    // Reads the first eight bytes, so callers check that much room beforehand. The error queue
    // passes check_id as false, because the quoted identifier there need not be the one held in
    // match.
    return icmp[0] == request_type && (!check_id || read16(icmp + 4) == match.id) &&
           read16(icmp + 6) == match.sequence;
}

// A packet read from a raw IPv4 socket (IP header included).
std::optional<EchoResult> parse_raw_v4(const std::uint8_t* p, std::size_t n, const IpAddress& from,
                                       const Match& match) {
    if (n < 20) {
        return std::nullopt;
    }
    // The low four bits count 32-bit words: a first byte of 0x45 means 5 * 4 = 20 bytes. A value
    // below 20 cannot be a valid header, and options make it larger, so the ICMP offset must be
    // computed.
    const std::size_t ihl = static_cast<std::size_t>(p[0] & 0x0f) * 4;
    if (ihl < 20 || n < ihl + icmp_header_size) {
        return std::nullopt;
    }
    const std::uint8_t* icmp = p + ihl;
    const std::uint8_t type = icmp[0];
    if (type == v4_echo_reply) {
        if (read16(icmp + 4) != match.id || read16(icmp + 6) != match.sequence) {
            return std::nullopt;
        }
        EchoReply reply;
        // Byte 8 of the IP header is the TTL left on arrival. Of 60 bytes read, a 20-byte IP
        // header and 8 bytes of ICMP leave a data size of 32.
        reply.ttl = p[8];
        reply.data_size = static_cast<std::uint16_t>(n - ihl - icmp_header_size);
        reply.from = from;
        return reply;
    }
    if (type != v4_dest_unreachable && type != v4_source_quench && type != v4_time_exceeded &&
        type != v4_param_problem) {
        return std::nullopt;
    }
    // An ICMP error carries, after its own 8 bytes, the IP header of the packet that caused it and
    // the start of that packet's content. Its lengths come from the network and are checked before
    // each deeper read, so the shortest usable error is 20 + 8 + 20 + 8 = 56 bytes.
    const std::uint8_t* inner = icmp + icmp_header_size;
    const std::size_t inner_room = n - ihl - icmp_header_size;
    if (inner_room < 20) {
        return std::nullopt;
    }
    // In the quoted header byte 9 is the protocol and bytes 16 to 19 the destination. The
    // destination is compared there because the error itself may come from a router along the way.
    const std::size_t inner_ihl = static_cast<std::size_t>(inner[0] & 0x0f) * 4;
    if (inner_ihl < 20 || inner_room < inner_ihl + icmp_header_size || inner[9] != protocol_icmp ||
        !same_address(inner + 16, match.destination) ||
        !quotes_our_request(inner + inner_ihl, v4_echo_request, match, true)) {
        return std::nullopt;
    }
    return EchoFailure{icmp_error_status(Family::V4, type, icmp[1])};
}

// A packet read from a raw IPv6 socket (starts at the ICMPv6 header).
std::optional<EchoResult> parse_raw_v6(const std::uint8_t* p, std::size_t n, const IpAddress& from,
                                       const Match& match) {
    if (n < icmp_header_size) {
        return std::nullopt;
    }
    const std::uint8_t type = p[0];
    if (type == v6_echo_reply) {
        if (read16(p + 4) != match.id || read16(p + 6) != match.sequence) {
            return std::nullopt;
        }
        EchoReply reply;
        // The TTL stays at its default, since the IPv6 header with the hop limit is not part of
        // what was read.
        reply.data_size = static_cast<std::uint16_t>(n - icmp_header_size);
        reply.from = from;
        return reply;
    }
    // The quoted IPv6 header has a fixed 40 bytes, so one test covers the whole depth: 8 + 40 + 8
    // = 56.
    if (type < v6_dest_unreachable || type > v6_param_problem ||
        n < icmp_header_size + ipv6_header_size + icmp_header_size) {
        return std::nullopt;
    }
    const std::uint8_t* inner = p + icmp_header_size;
    // Byte 6 of the quoted header names what follows it and bytes 24 to 39 are the destination. A
    // quoted packet with extension headers in between does not match.
    if (inner[6] != protocol_icmpv6 || !same_address(inner + 24, match.destination) ||
        !quotes_our_request(inner + ipv6_header_size, v6_echo_request, match, true)) {
        return std::nullopt;
    }
    return EchoFailure{icmp_error_status(Family::V6, type, p[1])};
}

// A packet read from a datagram socket (starts at the ICMP header; the kernel has already
// kept other identifiers out, the check only guards against surprises).
std::optional<EchoResult> parse_datagram(const std::uint8_t* p, std::size_t n,
                                         const IpAddress& from, const Match& match, Family family,
                                         std::optional<std::uint8_t> ttl) {
    // Only replies are accepted here; ICMP errors for a datagram socket come through
    // read_error_queue.
    const std::uint8_t reply_type = family == Family::V4 ? v4_echo_reply : v6_echo_reply;
    if (n < icmp_header_size || p[0] != reply_type || read16(p + 4) != match.id ||
        read16(p + 6) != match.sequence) {
        return std::nullopt;
    }
    EchoReply reply;
    // The TTL is not in the data but in a control message, so the caller passes it in; 0 stands
    // for none received.
    if (family == Family::V4) {
        reply.ttl = ttl.value_or(0);
    }
    reply.data_size = static_cast<std::uint16_t>(n - icmp_header_size);
    reply.from = from;
    return reply;
}

// A receive header over the caller's buffers: one data buffer, the sender, control messages.
msghdr message_header(iovec& io, sockaddr_storage& from, char* control, std::size_t control_size) {
    // The result points at the caller's variables, which must outlive the recvmsg call. recvmsg
    // overwrites the lengths with what it used, so a fresh header is built for each read.
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = control_size;
    return message;
}

// The datagram socket's error queue: an ICMP error for our request, if one is queued.
std::optional<EchoResult> read_error_queue(int fd, const Match& match, Family family) {
    const std::uint8_t request_type = family == Family::V4 ? v4_echo_request : v6_echo_request;
    // Each turn takes one entry off the queue. Entries for earlier requests are thereby discarded,
    // and the loop ends when recvmsg fails, which with MSG_DONTWAIT includes an empty queue.
    while (true) {
        std::array<std::uint8_t, 576> payload{};
        alignas(cmsghdr) std::array<char, 512> control{};
        sockaddr_storage from{};
        iovec io{payload.data(), payload.size()};
        msghdr message = message_header(io, from, control.data(), control.size());
        const ssize_t n = recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (n < 0) {
            return std::nullopt;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            const bool is_error = (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                                  (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR);
            if (!is_error) {
                continue;
            }
            // Copied out rather than cast, so alignment does not matter. The origin test below
            // leaves out errors raised by this host's own stack, whose type and code are not ICMP
            // values.
            sock_extended_err error{};
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            const bool from_icmp =
                error.ee_origin == SO_EE_ORIGIN_ICMP || error.ee_origin == SO_EE_ORIGIN_ICMP6;
            // The kernel rewrote the identifier and routed the error to us by it; the
            // sequence tells this request from an earlier one.
            if (from_icmp && static_cast<std::size_t>(n) >= icmp_header_size &&
                quotes_our_request(payload.data(), request_type, match, false)) {
                return EchoFailure{icmp_error_status(family, error.ee_type, error.ee_code)};
            }
        }
    }
}

} // namespace

// The same numbers mean different things in the two families, so the family is chosen first: type
// 3 is destination unreachable in IPv4 but time exceeded in IPv6. Values without a case of their
// own still get a general status, so this never fails.
std::uint32_t icmp_error_status(Family family, std::uint8_t type, std::uint8_t code) {
    using namespace icmp_status;
    if (family == Family::V4) {
        switch (type) {
        case v4_dest_unreachable:
            switch (code) {
            // Codes 0, 6, 9 and 11 all concern the network as a whole. Code 4 means that a router
            // had to fragment but was not allowed to. Code 1 and the rest fall to the host status.
            case 0:
            case 6:
            case 9:
            case 11:
                return dest_net_unreachable;
            case 2:
                return dest_prot_unreachable;
            case 3:
                return dest_port_unreachable;
            case 4:
                return packet_too_big;
            case 5:
                return bad_route;
            default:
                return dest_host_unreachable;
            }
        case v4_source_quench:
            return source_quench;
        case v4_time_exceeded:
            // Code 1 means that fragments did not all arrive in time; any other code is taken as
            // the TTL running out on the way. The IPv6 branch tells 0, 1 and the rest apart.
            return code == 1 ? ttl_expired_reassembly : ttl_expired_transit;
        case v4_param_problem:
            return param_problem;
        default:
            return icmp_error;
        }
    }
    switch (type) {
    case v6_dest_unreachable:
        switch (code) {
        case 0:
            return dest_net_unreachable;
        case 1:
        case 5:
        case 6:
            return dest_prot_unreachable; // administratively prohibited, policy, reject route
        case 2:
            return dest_scope_mismatch;
        case 3:
            return dest_host_unreachable;
        case 4:
            return dest_port_unreachable;
        default:
            return dest_unreachable;
        }
    case v6_packet_too_big:
        return packet_too_big;
    case v6_time_exceeded:
        return code == 0 ? ttl_expired_transit : code == 1 ? ttl_expired_reassembly : time_exceeded;
    case v6_param_problem:
        return code == 0 ? bad_header : code == 1 ? unrecognized_next_header : param_problem;
    default:
        return icmp_error;
    }
}

// The datagram socket is tried first because it needs no raw socket privilege, only a group the
// system admits. If both attempts fail, the error reported is that of the raw socket.
Result<IcmpSocket> IcmpSocket::open(Family family) {
    const int domain = family == Family::V4 ? AF_INET : AF_INET6;
    const int protocol = family == Family::V4 ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6};
    const int one = 1;

    int fd = socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (fd >= 0) {
        // The TTL option makes the control message that echo reads; the RECVERR options make the
        // kernel keep ICMP errors in the queue that read_error_queue empties. The identifier
        // passed on is 0, since the kernel chooses the real one.
        if (family == Family::V4) {
            (void)setsockopt(fd, SOL_IP, IP_RECVTTL, &one, sizeof one);
            (void)setsockopt(fd, SOL_IP, IP_RECVERR, &one, sizeof one);
        } else {
            (void)setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &one, sizeof one);
        }
        return IcmpSocket(fd, Kind::Datagram, family, 0);
    }

    fd = socket(domain, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        return fail(last_os_error());
    }
    // Packets that arrive between creating the socket and attaching the filters may already be
    // queued, so the parsers repeat the identifier check.
    const std::uint16_t id = next_raw_identifier();
    allow_only_echo_answers(fd, family);
    attach_identifier_filter(fd, family, id);
    return IcmpSocket(fd, Kind::Raw, family, id);
}

IcmpSocket::IcmpSocket(int fd, Kind kind, Family family, std::uint16_t id)
    : fd_(fd), kind_(kind), family_(family), id_(id) {}

// Blocks until a matching answer, an error or the time-out. The failure value is either an errno
// number or an icmp_status code in the same field. With a timeout of zero the request is still
// sent, but the result is a time-out at once.
EchoResult IcmpSocket::echo(const IpAddress& destination, std::span<const std::uint8_t> data,
                            std::chrono::milliseconds timeout) {
    if (destination.family != family_) {
        return EchoFailure{static_cast<std::uint32_t>(EAFNOSUPPORT)};
    }
    // Linux delivers an echo to 0.0.0.0 or :: to this host itself, which would show a gateway
    // that is not there (a default route without a next hop) as answering in no time.
    if (is_unspecified(destination)) {
        return EchoFailure{icmp_status::general_failure};
    }
    Match match;
    match.id = id_;
    // A new sequence for each request keeps a late answer to the previous one from being taken for
    // this one.
    match.sequence = ++sequence_;
    match.destination = destination;

    // The vector starts zeroed, which leaves the code at 0 and the checksum field at 0, as the sum
    // further down requires. The checksum is therefore computed last, after identifier, sequence
    // and data are in place.
    std::vector<std::uint8_t> packet(icmp_header_size + data.size());
    packet[0] = family_ == Family::V4 ? v4_echo_request : v6_echo_request;
    write16(&packet[4], match.id);
    write16(&packet[6], match.sequence);
    std::memcpy(packet.data() + icmp_header_size, data.data(), data.size());
    if (family_ == Family::V4) {
        // The kernel fills it in for ICMPv6 and for datagram sockets, not for raw IPv4.
        write16(&packet[2], internet_checksum(packet));
    }

    socklen_t to_length = 0;
    const sockaddr_storage to = socket_address(destination, to_length);
    // Taken before sendto, so both the round-trip time and the time-out include the sending
    // itself.
    const auto sent_at = Clock::now();
    if (sendto(fd_.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               to_length) < 0) {
        return EchoFailure{static_cast<std::uint32_t>(errno)};
    }
    if (kind_ == Kind::Datagram) {
        // The kernel replaced our identifier with the socket's port; replies carry that one.
        sockaddr_storage local{};
        // Asked after sendto, because an unbound socket gets its port with the first send at the
        // latest.
        socklen_t local_length = sizeof local;
        if (getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &local_length) == 0) {
            match.id = family_ == Family::V4
                           ? ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port)
                           : ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
        }
    }

    const auto deadline = sent_at + timeout;
    std::array<std::uint8_t, 2048> buffer{};
    while (true) {
        // The time left is computed anew on each turn, so signals and packets meant for others do
        // not lengthen the wait.
        const auto now = Clock::now();
        if (now >= deadline) {
            return EchoFailure{icmp_status::timed_out};
        }
        // Nanoseconds keep a remainder under a millisecond from being rounded to zero, which would
        // make the loop spin. For 1500 ms left, the parts are 1 s and 500,000,000 ns.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        timespec wait{static_cast<time_t>(left.count() / 1'000'000'000),
                      static_cast<long>(left.count() % 1'000'000'000)};
        pollfd waiting{fd_.get(), POLLIN, 0};
        const int ready = ppoll(&waiting, 1, &wait, nullptr);
        if (ready < 0 && errno != EINTR) {
            return EchoFailure{static_cast<std::uint32_t>(errno)};
        }
        // Covers both a wait that ran out and one cut short by a signal; the deadline test at the
        // top of the loop decides which ends the call.
        if (ready <= 0) {
            continue;
        }
        // POLLERR is reported without being asked for. The queue is read before ordinary data, and
        // an entry that is not ours lets the loop go on.
        if ((waiting.revents & POLLERR) != 0 && kind_ == Kind::Datagram) {
            if (auto failure = read_error_queue(fd_.get(), match, family_)) {
                return *failure;
            }
        }
        // Reads everything already queued before polling again, since several unrelated packets
        // can lie ahead of the answer.
        while (true) {
            alignas(cmsghdr) std::array<char, 256> control{};
            sockaddr_storage from{};
            iovec io{buffer.data(), buffer.size()};
            msghdr message = message_header(io, from, control.data(), control.size());
            const ssize_t n = recvmsg(fd_.get(), &message, MSG_DONTWAIT);
            if (n < 0) {
                // EAGAIN: drained. Anything else is a pending socket error whose details wait
                // in the error queue; the next poll turn reads them.
                break;
            }
            // Taken right after the read, so parsing does not count towards the round-trip time.
            const auto received_at = Clock::now();
            const IpAddress sender = address_of(from);
            const std::size_t size = static_cast<std::size_t>(n);
            std::optional<EchoResult> result;
            if (kind_ == Kind::Raw) {
                result = family_ == Family::V4 ? parse_raw_v4(buffer.data(), size, sender, match)
                                               : parse_raw_v6(buffer.data(), size, sender, match);
            } else {
                std::optional<std::uint8_t> ttl;
                for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
                     c = CMSG_NXTHDR(&message, c)) {
                    // The kernel hands the TTL over as an int, though its value fits in one byte.
                    if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_TTL) {
                        int value = 0;
                        std::memcpy(&value, CMSG_DATA(c), sizeof value);
                        ttl = static_cast<std::uint8_t>(value);
                    }
                }
                result = parse_datagram(buffer.data(), size, sender, match, family_, ttl);
            }
            if (result) {
                // The wait may end with data just after the deadline (timer slack, a late
                // thread): what arrived after the time-out is a time-out.
                if (received_at > deadline) {
                    return EchoFailure{icmp_status::timed_out};
                }
                // The parsers do not know the send time, so the round trip is filled in here. It
                // is cut to whole milliseconds: 12.9 ms gives 12, and anything under 1 ms gives 0.
                if (auto* reply = std::get_if<EchoReply>(&*result)) {
                    reply->rtt_ms = static_cast<std::uint32_t>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(received_at - sent_at)
                            .count());
                }
                return *result;
            }
        }
    }
}

} // namespace orlavin::platform
