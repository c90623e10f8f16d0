#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/icmp.hpp"
#include "support/netns.hpp"

using namespace orlavin::platform;
using namespace std::chrono_literals;
using Family = IpAddress::Family;

namespace {

const std::array<std::uint8_t, 32> payload = [] {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(0x51);
    return bytes;
}();

IpAddress ip(const char* text) {
    return *parse_ip_address(text);
}

std::string describe(const EchoResult& result) {
    if (const auto* failure = std::get_if<EchoFailure>(&result)) {
        return "failure " + std::to_string(failure->status);
    }
    const auto& reply = std::get<EchoReply>(result);
    return "reply from " + reply.from.to_string() + " size " + std::to_string(reply.data_size) +
           (reply.ttl ? " ttl " + std::to_string(*reply.ttl) : " no ttl");
}

} // namespace

TEST(IcmpSocket, EchoesLoopbackOverBothFamilies) {
    for (const char* text : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(text);
        const IpAddress target = ip(text);
        auto socket = IcmpSocket::open(target.family);
        if (!socket) {
            GTEST_SKIP() << "no ICMP socket may be opened here: " << socket.error();
        }
        // Several in a row: each reply must belong to its own request, and on loopback a raw
        // socket must not take our own echo request for the answer.
        for (int i = 0; i < 3; ++i) {
            const auto result = socket->echo(target, payload, 1000ms);
            const auto expected = std::string("reply from ") + text + " size 32" +
                                  (target.is_v4() ? " ttl 64" : " no ttl");
            EXPECT_EQ(describe(result), expected);
            if (const auto* reply = std::get_if<EchoReply>(&result)) {
                EXPECT_LT(reply->rtt_ms, 1000u);
            }
        }
    }
}

TEST(IcmpSocket, ErrorStatusOfIcmpErrors) {
    struct Case {
        Family family;
        std::uint8_t type;
        std::uint8_t code;
        std::uint32_t status;
    };
    const Case cases[] = {
        {Family::V4, 3, 0, 11002},  {Family::V4, 3, 1, 11003},  {Family::V4, 3, 3, 11005},
        {Family::V4, 3, 13, 11003}, {Family::V4, 11, 0, 11013}, {Family::V4, 12, 0, 11015},
        {Family::V6, 1, 0, 11002},  {Family::V6, 1, 3, 11003},  {Family::V6, 2, 0, 11009},
        {Family::V6, 3, 0, 11013},  {Family::V6, 4, 1, 11043},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(icmp_error_status(c.family, c.type, c.code), c.status)
            << "type " << int(c.type) << " code " << int(c.code);
    }
}

// Two namespaces joined by a veth link: the near end pings, the far end answers at .2, drops
// echo requests at .3 and refuses them with host-unreachable at .4.
class IcmpNamespaces : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = orlavin::test::netns_unavailable();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        near_ = std::make_unique<orlavin::test::NetNamespace>("icmp-near");
        far_ = std::make_unique<orlavin::test::NetNamespace>("icmp-far");
        ASSERT_TRUE(orlavin::test::make_echo_pair(*near_, *far_));
    }

    std::unique_ptr<orlavin::test::NetNamespace> near_;
    std::unique_ptr<orlavin::test::NetNamespace> far_;
};

TEST_F(IcmpNamespaces, RepliesLossesAndErrorsWithEitherSocketKind) {
    struct Case {
        const char* target;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"10.77.0.2", "reply from 10.77.0.2 size 32 ttl 64"},
        {"10.77.0.3", "failure 11010"},
        {"10.77.0.4", "failure 11003"},
        {"10.99.0.1", "failure " + std::to_string(ENETUNREACH)},
        {"127.0.0.1", "reply from 127.0.0.1 size 32 ttl 64"},
        {"fd77::2", "reply from fd77::2 size 32 no ttl"},
        {"fd77::3", "failure 11010"},
        {"fd77::4", "failure 11003"},
    };
    for (const auto kind : {IcmpSocket::Kind::Raw, IcmpSocket::Kind::Datagram}) {
        SCOPED_TRACE(kind == IcmpSocket::Kind::Raw ? "raw" : "datagram");
        // A new namespace allows no group to open datagram sockets until told otherwise.
        ASSERT_TRUE(near_->sysctl("net.ipv4.ping_group_range",
                                  kind == IcmpSocket::Kind::Raw ? "1 0" : "0 2147483647"));
        ASSERT_TRUE(near_->run([&] {
            for (const auto& c : cases) {
                SCOPED_TRACE(c.target);
                const IpAddress target = ip(c.target);
                auto socket = IcmpSocket::open(target.family);
                ASSERT_TRUE(socket.ok()) << socket.error();
                EXPECT_EQ(socket->kind(), kind);
                // Twice: a late or stale answer to the first must not count for the second.
                // One full time-out is enough.
                const bool times_out = c.expected == "failure 11010";
                for (int i = 0; i < (times_out ? 1 : 2); ++i) {
                    const auto started = std::chrono::steady_clock::now();
                    EXPECT_EQ(describe(socket->echo(target, payload, 1000ms)), c.expected);
                    if (times_out) {
                        EXPECT_GE(std::chrono::steady_clock::now() - started, 1000ms);
                    }
                }
            }
        }));
    }
}
