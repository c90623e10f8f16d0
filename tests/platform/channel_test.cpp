/*
 * Exercises the channel between threads: order of delivery, closing from either end, timed waits
 * and a bounded queue. Senders can be copied, and the receiving end counts as closed only when the
 * last copy is gone and the queue is empty. The tests drop an end by moving it into a local that
 * dies at once.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/channel.hpp"

using namespace std::chrono_literals;
using orlavin::platform::make_channel;

TEST(Channel, DeliversInOrderAndClosesWithLastSender) {
    auto [tx, rx] = make_channel<int>();
    auto clone = tx;
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(clone.send(2));
    { auto dropped = std::move(tx); }
    EXPECT_FALSE(rx.closed()) << "a clone is still alive";
    { auto dropped = std::move(clone); }
    EXPECT_FALSE(rx.closed()) << "values are still queued";
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_TRUE(rx.closed());
    EXPECT_EQ(rx.recv(), std::nullopt) << "recv on a closed, empty channel returns at once";
    EXPECT_EQ(rx.recv_for(10s), std::nullopt);
}

TEST(Channel, SendAfterReceiverIsGoneIsIgnored) {
    auto [tx, rx] = make_channel<std::string>();
    { auto dropped = std::move(rx); }
    EXPECT_FALSE(tx.connected());
    EXPECT_FALSE(tx.send("lost"));
}

TEST(Channel, RecvForTimesOutAndWakesOnSend) {
    auto [tx, rx] = make_channel<int>();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_for(30ms), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    // The thread sends through a copy, so the outer sender keeps the channel open and the wait can
    // end early only through the value.
    std::jthread sender([tx = tx] {
        std::this_thread::sleep_for(20ms);
        tx.send(7);
    });
    EXPECT_EQ(rx.recv_for(10s), 7);
}

TEST(Channel, RecvForWakesWhenLastSenderLeaves) {
    auto [tx, rx] = make_channel<int>();
    // Without mutable the captured sender would be const, and the move inside would make a copy
    // instead.
    std::jthread leaver([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto gone = std::move(tx);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_for(10s), std::nullopt);
    // A timeout would give nullopt as well; only the elapsed time shows that the closing woke the
    // receiver.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(rx.closed());
}

TEST(Channel, BoundedSendWaitsForRoom) {
    auto [tx, rx] = make_channel<int>(2);
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(tx.send(2));
    EXPECT_FALSE(tx.try_send(3)) << "full";

    std::atomic<bool> sent{false};
    std::jthread blocked([&, tx = tx] {
        tx.send(3);
        sent = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(sent) << "the third send must wait for room";
    // Taking 1 frees one of the two places, which lets the waiting send finish; otherwise the join
    // below would hang.
    EXPECT_EQ(rx.recv(), 1);
    blocked.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), 3);
}

TEST(Channel, BlockedSenderIsReleasedWhenReceiverGoes) {
    auto [tx, rx] = make_channel<int>(1);
    EXPECT_TRUE(tx.send(1));
    // -1 means the send has not returned, 0 that it was refused, 1 that it was accepted. A send
    // that starts after the receiver is gone is refused too, so the result does not hang on the 10
    // ms.
    std::atomic<int> result{-1};
    std::jthread blocked([&, tx = tx] { result = tx.send(2) ? 1 : 0; });
    std::this_thread::sleep_for(10ms);
    { auto dropped = std::move(rx); }
    blocked.join();
    EXPECT_EQ(result, 0);
}
