#include <algorithm>

#include <gtest/gtest.h>

#include "run/run_types.hpp"

using namespace orlavin::run;

TEST(JobKey, OrdersFieldByField) {
    // A trace run over three hosts: each destination's DNS section first, then per address
    // its ICMP trace and its TCP traces by port.
    std::vector<JobKey> keys = {{2, 1, 1, 0}, {0, 1, 2, 1}, {1, 0, 0, 0}, {0, 1, 2, 0},
                                {0, 2, 1, 0}, {0, 0, 0, 0}, {0, 1, 1, 0}, {2, 0, 0, 0}};
    std::sort(keys.begin(), keys.end());
    const std::vector<JobKey> expected = {{0, 0, 0, 0}, {0, 1, 1, 0}, {0, 1, 2, 0}, {0, 1, 2, 1},
                                          {0, 2, 1, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {2, 1, 1, 0}};
    EXPECT_EQ(keys, expected);
}

TEST(Operation, JsonWords) {
    for (auto [op, word] : {std::pair{Operation::Trace, "trace"},
                            std::pair{Operation::Ping, "ping"}, std::pair{Operation::Nat, "nat"}}) {
        EXPECT_EQ(operation_word(op), word);
        EXPECT_EQ(operation_from_word(word), op);
    }
    EXPECT_EQ(operation_from_word("Trace"), std::nullopt);
    EXPECT_EQ(static_cast<int>(Operation::Nat), 2);
}

TEST(RunEvent, VariantsInDocumentedOrder) {
    EXPECT_EQ(RunEvent(events::Output{}).index(), 0u);
    EXPECT_EQ(RunEvent(events::JobOutput{}).index(), 1u);
    EXPECT_EQ(RunEvent(events::Progress{}).index(), 2u);
    EXPECT_EQ(RunEvent(events::CommandFailed{}).index(), 3u);
    EXPECT_EQ(RunEvent(events::PublicIp{}).index(), 4u);
    EXPECT_EQ(RunEvent(events::HostSeen{}).index(), 5u);
    EXPECT_EQ(RunEvent(events::PingSample{}).index(), 6u);
    EXPECT_EQ(RunEvent(events::PingLog{}).index(), 7u);
    EXPECT_EQ(RunEvent(events::NatAdvice{}).index(), 8u);
    EXPECT_EQ(RunEvent(events::Finished{}).index(), 9u);
}

TEST(RunEvent, SendHelpersAndGoneReceiver) {
    auto [tx, rx] = orlavin::platform::make_channel<RunEvent>();
    send_output(tx, 0, "line\n");
    std::string lane = "chunk";
    send_job_output_str(tx, JobKey{0, 0, 0, 0}, lane, lane);
    send_job_output(tx, JobKey{1, 1, 2, 0}, "a", "b");

    auto first = rx.try_recv();
    ASSERT_TRUE(first && std::holds_alternative<events::Output>(*first));
    EXPECT_EQ(std::get<events::Output>(*first).text, "line\n");
    auto second = rx.try_recv();
    ASSERT_TRUE(second && std::holds_alternative<events::JobOutput>(*second));
    const auto& job = std::get<events::JobOutput>(*second);
    EXPECT_EQ(job.key.lane, 0u) << "a DNS section's chunk belongs to lane 0";
    EXPECT_EQ(job.lane_text, job.job_text);
    auto third = rx.try_recv();
    ASSERT_TRUE(third);
    EXPECT_EQ(std::get<events::JobOutput>(*third).key, (JobKey{1, 1, 2, 0}));

    { auto gone = std::move(rx); }
    send_output(tx, 1, "nobody listens"); // must neither throw nor block
    SUCCEED();
}
