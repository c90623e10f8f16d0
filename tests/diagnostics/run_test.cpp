#include <gtest/gtest.h>

#include "diagnostics/diagnostics.hpp"

using namespace orlavin::diagnostics;
namespace run = orlavin::run;

// A run stopped before it starts runs no tool and no lookup; a NAT run still shows its Local
// Network section, which then reads as unavailable.
TEST(RunDiagnostics, StoppedBeforeTheStart) {
    struct Case {
        run::Operation operation;
        bool include_local_info;
        std::vector<std::string> lane0;
    } cases[] = {
        {run::Operation::Nat, false, {"Local Network\n-------------\n[Unavailable]\n\n"}},
        {run::Operation::Trace, true, {"Local Network\n-------------\n[Unavailable]\n\n"}},
        {run::Operation::Trace, false, {}},
        {run::Operation::Ping, false, {}},
    };
    for (const auto& c : cases) {
        auto [sender, receiver] = orlavin::platform::make_channel<run::RunEvent>();
        run::RunConfig config;
        config.operation = c.operation;
        config.include_local_info = c.include_local_info;
        config.public_info = true;
        config.targets = {{"192.0.2.1", 80}};
        run::StopFlag stop{true};
        run_diagnostics(std::move(config), std::move(sender), stop);
        std::vector<std::string> lane0;
        while (auto event = receiver.try_recv()) {
            const auto* output = std::get_if<run::events::Output>(&*event);
            ASSERT_NE(output, nullptr);
            EXPECT_EQ(output->lane, run::lane_info);
            lane0.push_back(output->text);
        }
        EXPECT_EQ(lane0, c.lane0) << run::operation_word(c.operation);
    }
}
