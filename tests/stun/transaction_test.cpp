/*
 * Drives stun_transaction over real loopback UDP and checks three things: the reply it returns,
 * the transcript it emits and how many requests reached the responder. Client supplies the socket,
 * stop flag and event channel that a transaction borrows. The responder runs on its own threads
 * and counts a request before deciding to lose it, so its count shows what was sent and not what
 * was answered. The cases cover a retry, a reply from the wrong source, a failed send and an early
 * stop.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/os_error.hpp"
#include "stun/collected_events.hpp"
#include "stun/stun.hpp"
#include "stun/stun_responder.hpp"

namespace orlavin::stun {
namespace {

using test::Role;

struct Client {
    platform::UdpSocket socket;
    run::StopFlag stop{false};
    run::EventSender sender;
    run::EventReceiver receiver;

    // The socket must be bound in the initialiser, whereas the two channel ends are created
    // together and so are moved into the members afterwards.
    Client() : socket(bound()) {
        auto [tx, rx] = platform::make_channel<run::RunEvent>();
        sender = std::move(tx);
        receiver = std::move(rx);
    }
    static platform::UdpSocket bound() {
        auto socket = platform::UdpSocket::bind({IpAddress::v4(0x7F000001), 0});
        EXPECT_TRUE(socket.ok());
        // With a receive timeout of 100 ms, a receive that gets no datagram returns instead of
        // blocking the test for good.
        EXPECT_TRUE(socket->set_receive_timeout(std::chrono::milliseconds(100)).ok());
        return std::move(socket).value();
    }
    StunReply transact(const SocketAddress& to, const SocketAddress& expected,
                       std::uint32_t change = 0) {
        TransactionContext context{socket, stop, sender};
        return stun_transaction(context, to, expected, change, "Test I — UDP connectivity");
    }
    std::string transcript() { return test::collect_events(receiver).lanes[1]; }
};

TEST(StunTransaction, ServerAnsweringOnlyTheSecondSend) {
    test::ResponderScript script;
    // Numbers start at 1 on each socket, so the first send is dropped and the second, with number
    // 2, is answered.
    script.lose = [](const test::StunRequest& r) {
        return r.number == 1;
    };
    test::StunResponder server(script);
    Client client;
    const SocketAddress primary = server.address(Role::Primary);
    const StunReply reply = client.transact(primary, primary);
    ASSERT_TRUE(reply.has_value());
    // The script sets no mapping, so the responder falls back to the endpoint-independent one,
    // which reports port 40000 for every destination.
    EXPECT_EQ(reply->mapped.to_string(), "203.0.113.5:40000");
    EXPECT_EQ(reply->other_address, server.address(Role::Alt));
    EXPECT_EQ(reply->response_origin, primary);
    EXPECT_EQ(client.transcript(),
              "\nTest I — UDP connectivity\n> STUN binding request to " + primary.to_string() +
                  " (change=0)\nNo matching response.\nResponse from " + primary.to_string() +
                  "\nMapped address : 203.0.113.5:40000\nOTHER-ADDRESS : " +
                  server.address(Role::Alt).to_string() + "\n");
    EXPECT_EQ(server.requests(Role::Primary), 2u);
}

TEST(StunTransaction, AnswerFromAnotherSourceIsIgnoredOnEverySend) {
    test::ResponderScript script;
    script.other_address = std::nullopt;
    test::StunResponder server(script);
    Client client;
    const SocketAddress primary = server.address(Role::Primary);
    // The responder answers from the primary socket, but the transaction is told to expect the
    // alternate one. Each of the three sends is therefore answered and still counts as unmatched.
    EXPECT_FALSE(client.transact(primary, server.address(Role::Alt)).has_value());
    const std::string transcript = client.transcript();
    EXPECT_EQ(test::occurrences(transcript, "No matching response.\n"), 3u);
    EXPECT_EQ(transcript.find("Response from"), std::string::npos);
    EXPECT_EQ(server.requests(Role::Primary), 3u);
}

TEST(StunTransaction, SendErrorEndsTheTransactionWithItsText) {
    Client client;
    // Port 0 is no valid destination, so the send itself fails and no responder is needed.
    const SocketAddress nowhere{IpAddress::v4(0x7F000001), 0};
    EXPECT_FALSE(client.transact(nowhere, nowhere).has_value());
    EXPECT_EQ(client.transcript(), "\nTest I — UDP connectivity\n> STUN binding request to "
                                   "127.0.0.1:0 (change=0)\n[" +
                                       platform::os_error_text(EINVAL) + "]\n");
}

TEST(StunTransaction, StopFlagSetBeforehandSendsNothing) {
    test::StunResponder server(test::ResponderScript{});
    Client client;
    client.stop = true;
    const SocketAddress primary = server.address(Role::Primary);
    EXPECT_FALSE(client.transact(primary, primary, change_port).has_value());
    // The heading and request line still appear although nothing is sent; change_port shows up as
    // 2.
    EXPECT_EQ(client.transcript(), "\nTest I — UDP connectivity\n> STUN binding request to " +
                                       primary.to_string() + " (change=2)\n");
    EXPECT_EQ(server.requests(Role::Primary), 0u);
}

} // namespace
} // namespace orlavin::stun
