/*
 * Checks which STUN datagrams the response parser accepts, how binding requests are laid out and
 * which IPv4 endpoints count as public. Most datagrams come from a small message builder that
 * starts from a valid response, so a case can spoil one property and leave the rest correct. A
 * table pairs each datagram with the expected mapped endpoint, or with nothing when it must be
 * rejected, and one parameterised test runs the table. The request and address tests stand apart
 * and compare exact bytes and range boundaries.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stun/stun.hpp"

namespace orlavin::stun {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The id carried by both RFC samples and, by default, by each built message; the acceptance test
// passes it to the parser as the expected id.
const TransactionId rfc_id = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34,
                              0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

// RFC 5769 section 2.2: sample IPv4 response.
const Bytes rfc_ipv4_response = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96,
};

// RFC 5769 section 2.3: sample IPv6 response.
const Bytes rfc_ipv6_response = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
    0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14,
    0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75,
    0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c,
};

// The parse result is dereferenced unchecked, so `ip` has to be a well-formed dotted IPv4 literal.
SocketAddress endpoint(std::string_view ip, std::uint16_t port) {
    return SocketAddress{*platform::parse_ipv4(ip), port};
}

// The server that the acceptance test says was asked; a case is accepted only when its source
// equals this in both address and port.
const SocketAddress server = endpoint("192.0.2.50", 3478);

constexpr std::uint16_t mapped_type = 0x0001;
constexpr std::uint16_t xor_type = 0x0020;
constexpr std::uint16_t origin_type = 0x802B;
constexpr std::uint16_t other_type = 0x802C;

// An address attribute value as a server writes it (XORed for XOR-MAPPED-ADDRESS).
Bytes address_value(const SocketAddress& address, bool xored, std::uint8_t family = 0x01) {
    std::uint16_t port = address.port;
    std::uint32_t ip = address.ip.v4_value();
    if (xored) {
        port ^= 0x2112;
        ip ^= magic_cookie;
    }
    return {0x00,
            family,
            static_cast<std::uint8_t>(port >> 8),
            static_cast<std::uint8_t>(port),
            static_cast<std::uint8_t>(ip >> 24),
            static_cast<std::uint8_t>(ip >> 16),
            static_cast<std::uint8_t>(ip >> 8),
            static_cast<std::uint8_t>(ip)};
}

// A response message: header fields that can be spoilt, attributes appended with padding.
struct Message {
    // The defaults form a header that the parser accepts; a case overwrites one field to test the
    // rule for it.
    std::uint16_t type = 0x0101;
    std::uint32_t cookie = magic_cookie;
    TransactionId id = rfc_id;
    std::optional<std::uint16_t> length; // the header's length field when not the real one
    Bytes body;

    // Appends one attribute with its true value size in the length field, without the padding, and
    // returns the message for chaining.
    Message& attr(std::uint16_t attr_type, const Bytes& value) {
        body.push_back(static_cast<std::uint8_t>(attr_type >> 8));
        body.push_back(static_cast<std::uint8_t>(attr_type));
        body.push_back(static_cast<std::uint8_t>(value.size() >> 8));
        body.push_back(static_cast<std::uint8_t>(value.size()));
        body.insert(body.end(), value.begin(), value.end());
        // Rounds the body up to a multiple of 4 with zero bytes: a 3-byte value after its 4-byte
        // header makes 7, so one byte is added. As the whole body is rounded, an attribute added
        // after uneven raw bytes would not start on a boundary.
        body.resize((body.size() + 3) & ~std::size_t{3}, 0);
        return *this;
    }
    // Adds bytes with neither header nor padding, for attributes that `attr` cannot produce
    // because it keeps lengths consistent.
    Message& raw(const Bytes& bytes) {
        body.insert(body.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Puts the header and body together. An overridden `length` changes only the header field, and
    // the body is still written in full, which is how a mismatch is made.
    Bytes bytes() const {
        const std::uint16_t len = length ? *length : static_cast<std::uint16_t>(body.size());
        Bytes out = {
            static_cast<std::uint8_t>(type >> 8),    static_cast<std::uint8_t>(type),
            static_cast<std::uint8_t>(len >> 8),     static_cast<std::uint8_t>(len),
            static_cast<std::uint8_t>(cookie >> 24), static_cast<std::uint8_t>(cookie >> 16),
            static_cast<std::uint8_t>(cookie >> 8),  static_cast<std::uint8_t>(cookie)};
        out.insert(out.end(), id.begin(), id.end());
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
};

// The two public endpoints differ in address and port, so the mapped result shows which attribute
// the parser took.
const SocketAddress public_a = endpoint("203.0.113.9", 40000);
const SocketAddress public_b = endpoint("198.51.100.7", 50000);
const SocketAddress alternate = endpoint("192.0.2.51", 3479);

// The smallest response the table accepts: one XOR-MAPPED-ADDRESS holding `public_a`. It is
// returned by value, so each case spoils its own copy.
Message good() {
    return Message{}.attr(xor_type, address_value(public_a, true));
}

// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
struct Case {
    std::string name;
    Bytes datagram;
    std::optional<SocketAddress> mapped; // nothing: rejected
    SocketAddress source = server;
    std::optional<SocketAddress> other = std::nullopt;
};

std::vector<Case> cases() {
    std::vector<Case> list;
    list.push_back({"rfc5769_ipv4_sample", rfc_ipv4_response, endpoint("192.0.2.1", 32853)});
    list.push_back({"rfc5769_ipv6_sample", rfc_ipv6_response, std::nullopt});
    list.push_back({"xor_mapped", good().bytes(), public_a});
    list.push_back({"mapped_only",
                    Message{}.attr(mapped_type, address_value(public_b, false)).bytes(), public_b});
    // The datagram is valid here; only the endpoint it came from differs, first in the address and
    // then in the port, so comparing one of them would not be enough.
    list.push_back(
        {"wrong_source_address", good().bytes(), std::nullopt, endpoint("192.0.2.51", 3478)});
    list.push_back(
        {"wrong_source_port", good().bytes(), std::nullopt, endpoint("192.0.2.50", 3479)});
    {
        Bytes bytes = good().bytes();
        // One byte less than the 20-byte STUN header.
        bytes.resize(19);
        list.push_back({"shorter_than_header", bytes, std::nullopt});
    }
    {
        Message m = good();
        m.type = 0x0111; // Binding error response
        list.push_back({"wrong_type", m.bytes(), std::nullopt});
    }
    {
        Message m = good();
        // Differs from the right cookie in the last bit only, so all four bytes have to be
        // compared.
        m.cookie = 0x2112A443;
        list.push_back({"wrong_cookie", m.bytes(), std::nullopt});
    }
    {
        Message m = good();
        // Changes the last byte of the id, which a comparison that stops early would miss.
        m.id[11] ^= 1;
        list.push_back({"wrong_transaction_id", m.bytes(), std::nullopt});
    }
    {
        Message m = good();
        // The header's length agrees with the bytes that follow, so a plain size comparison would
        // let this one through.
        m.raw({0x80, 0x22, 0x00, 0x00, 0xff, 0xff});
        m.length = static_cast<std::uint16_t>(m.body.size()); // 18: true but not a multiple of 4
        list.push_back({"length_not_multiple_of_4", m.bytes(), std::nullopt});
    }
    {
        Message m = good();
        // The body has 12 bytes. 16 is a multiple of 4, so this fails on the mismatch and not on
        // the alignment rule.
        m.length = 16;
        list.push_back({"length_does_not_match", m.bytes(), std::nullopt});
    }
    {
        Message m = good();
        // The header's length is right (12 + 8 = 20), so only the attribute's own length, running
        // past the end of the datagram, can give it away.
        m.raw({0x80, 0x22, 0x00, 0x08, 0x01, 0x02, 0x03, 0x04}); // says 8 value bytes, has 4
        list.push_back({"truncated_attribute", m.bytes(), std::nullopt});
    }
    // A usable XOR-MAPPED-ADDRESS does not rescue a message whose other mapped attribute has the
    // wrong family.
    list.push_back({"ipv6_mapped_beside_valid_xor",
                    good().attr(mapped_type, address_value(public_b, false, 0x02)).bytes(),
                    std::nullopt});
    // On the wire the XORed port reads 0x2112, so the zero only shows after decoding.
    list.push_back(
        {"xor_port_zero",
         Message{}.attr(xor_type, address_value(endpoint("203.0.113.9", 0), true)).bytes(),
         std::nullopt});
    // An unusable OTHER-ADDRESS rejects the whole response; it is not just left out of the reply.
    list.push_back(
        {"other_address_port_zero",
         good().attr(other_type, address_value(endpoint("192.0.2.51", 0), false)).bytes(),
         std::nullopt});
    // The family byte is 0x01 as for IPv4, which leaves the size of the value as the thing that is
    // wrong.
    list.push_back({"address_attribute_of_12_bytes",
                    Message{}.attr(xor_type, Bytes(12, 0x01)).bytes(), std::nullopt});
    // RESPONSE-ORIGIN may be absent, but when present it must equal the source; the next case is
    // the accepted counterpart.
    list.push_back({"response_origin_differs",
                    good().attr(origin_type, address_value(alternate, false)).bytes(),
                    std::nullopt});
    list.push_back({"response_origin_equals_source",
                    good().attr(origin_type, address_value(server, false)).bytes(), public_a});
    // XOR-MAPPED-ADDRESS comes first here, so its winning is a matter of type and not of position.
    // Between two attributes of the same type, as in the next case, the later one counts.
    list.push_back({"both_mapped_xor_wins",
                    Message{}
                        .attr(xor_type, address_value(public_a, true))
                        .attr(mapped_type, address_value(public_b, false))
                        .bytes(),
                    public_a});
    list.push_back({"later_duplicate_replaces_earlier",
                    Message{}
                        .attr(xor_type, address_value(public_b, true))
                        .attr(xor_type, address_value(public_a, true))
                        .bytes(),
                    public_a});
    list.push_back({"no_mapped_address",
                    Message{}.attr(other_type, address_value(alternate, false)).bytes(),
                    std::nullopt});
    {
        Bytes value = address_value(public_a, true);
        value[0] = 0xff; // the reserved first byte is not looked at
        // The unknown 0x7777 attribute has 3 value bytes and one of padding; both must be stepped
        // over to find the address behind it.
        list.push_back({"first_value_byte_ignored",
                        Message{}.attr(0x7777, {1, 2, 3}).attr(xor_type, value).bytes(), public_a});
    }
    // `source` is spelled out only to reach `other`, the last member of the aggregate.
    list.push_back({"other_address_reported",
                    good().attr(other_type, address_value(alternate, false)).bytes(), public_a,
                    server, alternate});
    return list;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Acceptance : public testing::TestWithParam<Case> {};

TEST_P(Acceptance, Datagram) {
    const Case& c = GetParam();
    // The source varies by case while the server stays fixed; the two arguments have the same
    // type, so swapping them would compile.
    const StunReply reply = parse_binding_response(c.datagram, c.source, server, rfc_id);
    if (!c.mapped) {
        EXPECT_FALSE(reply.has_value());
        return;
    }
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->mapped, *c.mapped);
    EXPECT_EQ(reply->source, c.source);
    // Compared for every accepted case, so without an OTHER-ADDRESS in the datagram the reply must
    // not report one.
    EXPECT_EQ(reply->other_address, c.other);
}

INSTANTIATE_TEST_SUITE_P(Stun, Acceptance, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& p) { return p.param.name; });

TEST(BindingRequest, LayoutWithAndWithoutChangeRequest) {
    const TransactionId id = rfc_id;
    // With no change flags the request is the bare 20-byte header with length 0, and no
    // CHANGE-REQUEST attribute is added.
    const Bytes plain = binding_request(id, 0);
    Bytes expected = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42};
    expected.insert(expected.end(), id.begin(), id.end());
    EXPECT_EQ(plain, expected);

    const Bytes change = binding_request(id, change_ip_and_port);
    // The same expected bytes are reused, so apart from the length the header must stay as it was.
    // The length becomes 8: a 4-byte attribute header and a 4-byte value ending in 0x06, the
    // change-IP and change-port bits together.
    expected[3] = 0x08;
    expected.insert(expected.end(), {0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x06});
    EXPECT_EQ(change, expected);
}

TEST(PublicIpv4, Ranges) {
    const struct {
        const char* ip;
        std::uint16_t port;
        bool public_v4;
        bool lab;
    } table[] = {
        {"8.8.8.8", 3478, true, true},        {"8.8.8.8", 0, false, false},
        {"0.1.2.3", 3478, false, false},      {"9.255.255.255", 3478, true, true},
        {"10.0.0.1", 3478, false, true},      {"11.0.0.1", 3478, true, true},
        {"100.63.255.255", 1, true, true},    {"100.64.0.1", 1, false, true},
        {"100.127.255.255", 1, false, true},  {"100.128.0.0", 1, true, true},
        {"127.0.0.2", 1, false, true},        {"169.254.1.1", 1, false, true},
        {"172.15.255.255", 1, true, true},    {"172.16.0.1", 1, false, true},
        {"172.31.255.255", 1, false, true},   {"172.32.0.0", 1, true, true},
        {"192.0.0.9", 1, false, true},        {"192.0.1.1", 1, true, true},
        {"192.0.2.1", 1, false, true},        {"192.88.99.1", 1, false, true},
        {"192.168.1.1", 1, false, true},      {"192.169.0.1", 1, true, true},
        {"198.17.255.255", 1, true, true},    {"198.18.0.1", 1, false, true},
        {"198.19.255.255", 1, false, true},   {"198.20.0.0", 1, true, true},
        {"198.51.100.1", 1, false, true},     {"203.0.113.1", 1, false, true},
        {"223.255.255.255", 1, true, true},   {"224.0.0.1", 1, false, false},
        {"255.255.255.255", 1, false, false},
    };
    for (const auto& row : table) {
        const SocketAddress address = endpoint(row.ip, row.port);
        EXPECT_EQ(is_public_ipv4(address), row.public_v4) << row.ip << ":" << row.port;
        EXPECT_EQ(is_usable_stun_address(address, false), row.public_v4) << row.ip;
        EXPECT_EQ(is_usable_stun_address(address, true), row.lab) << row.ip;
    }
    // A global IPv6 address with a valid port is refused in both functions, so the reason is the
    // family alone.
    const SocketAddress v6{*platform::parse_ipv6("2001:4860::1"), 3478};
    EXPECT_FALSE(is_public_ipv4(v6));
    EXPECT_FALSE(is_usable_stun_address(v6, true));
}

} // namespace
} // namespace orlavin::stun
