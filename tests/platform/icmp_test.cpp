#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/icmp.hpp"
#include "support/netns.hpp"
#include "support/test_support.hpp"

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
        // Linux would answer these itself; the echo fails as it does on Windows.
        {"0.0.0.0", "failure 11050"},
        {"::", "failure 11050"},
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
                // One full time-out is enough. An answer gets more time: the first packet to a
                // fresh neighbour waits for its discovery, and a loaded machine may be slow.
                const bool times_out = c.expected == "failure 11010";
                const auto timeout = times_out ? 1000ms : 5000ms;
                for (int i = 0; i < (times_out ? 1 : 2); ++i) {
                    const auto started = std::chrono::steady_clock::now();
                    EXPECT_EQ(describe(socket->echo(target, payload, timeout)), c.expected);
                    if (times_out) {
                        EXPECT_GE(std::chrono::steady_clock::now() - started, 1000ms);
                    }
                }
            }
        }));
    }
}

namespace {

// Answers the IPv4 echo requests that reach the calling thread's namespace from user space,
// each after the next delay of the list (the last one repeats); the kernel's own answers must
// be switched off. Runs until `done` is set.
void answer_echoes_late(std::deque<std::chrono::milliseconds> delays, const std::atomic<bool>& done,
                        std::atomic<bool>& listening) {
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    listening = fd >= 0;
    if (fd < 0) {
        return;
    }
    while (!done) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        std::array<std::uint8_t, 1500> packet{};
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t n = recvfrom(fd, packet.data(), packet.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_length);
        const std::size_t ihl = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
        if (n < static_cast<ssize_t>(ihl + 8) || packet[ihl] != 8) {
            continue; // not an echo request
        }
        std::this_thread::sleep_for(delays.front());
        if (delays.size() > 1) {
            delays.pop_front();
        }
        std::vector<std::uint8_t> reply(packet.begin() + static_cast<std::ptrdiff_t>(ihl),
                                        packet.begin() + n);
        reply[0] = 0; // echo reply
        reply[2] = reply[3] = 0;
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i + 1 < reply.size(); i += 2) {
            sum += static_cast<std::uint32_t>(reply[i] << 8 | reply[i + 1]);
        }
        if (reply.size() % 2 != 0) {
            sum += static_cast<std::uint32_t>(reply.back() << 8);
        }
        while (sum >> 16) {
            sum = (sum & 0xffff) + (sum >> 16);
        }
        reply[2] = static_cast<std::uint8_t>(~sum >> 8);
        reply[3] = static_cast<std::uint8_t>(~sum);
        (void)sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     from_length);
    }
    close(fd);
}

} // namespace

TEST_F(IcmpNamespaces, AReplyAfterTheTimeOutIsATimeOut) {
    ASSERT_TRUE(far_->sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
    std::atomic<bool> done{false};
    std::atomic<bool> listening{false};
    std::jthread responder([&] {
        far_->run([&] { answer_echoes_late({1015ms, 900ms}, done, listening); });
    });
    struct EndResponder {
        std::atomic<bool>& done;
        ~EndResponder() { done = true; }
    } end_responder{done}; // before the thread is joined, however the test ends
    ASSERT_TRUE(orlavin::test::wait_until([&] { return listening.load(); }));
    ASSERT_TRUE(near_->run([&] {
        // Generous timer slack lets the wait overrun its deadline and wake for the late reply,
        // which is how a loaded machine sees it.
        (void)prctl(PR_SET_TIMERSLACK, 100'000'000UL);
        auto socket = IcmpSocket::open(Family::V4);
        ASSERT_TRUE(socket.ok()) << socket.error();
        const IpAddress target = ip("10.77.0.2");
        EXPECT_EQ(describe(socket->echo(target, payload, 1000ms)), "failure 11010");
        // The next request is answered in time; the late answer to the first is not taken.
        const auto result = socket->echo(target, payload, 1000ms);
        EXPECT_EQ(describe(result), "reply from 10.77.0.2 size 32 ttl 64");
        if (const auto* reply = std::get_if<EchoReply>(&result)) {
            EXPECT_GE(reply->rtt_ms, 900u);
            EXPECT_LT(reply->rtt_ms, 1000u);
        }
    }));
}
