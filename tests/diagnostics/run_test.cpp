#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "diagnostics/diagnostics.hpp"
#include "platform/threads.hpp"
#include "support/isolation.hpp"
#include "support/run_record.hpp"
#include "support/test_support.hpp"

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

// With the system out of threads, a run ends with the unexpected-stop note and leaves nothing
// running; a ping thread whose resolver cannot start ends like one that could not start.
// Everything runs in a namespace with only a loopback, where no gateway exists to be pinged.
TEST(RunDiagnostics, AThreadThatCannotStartEndsTheRun) {
    if (!orlavin::test::running_as_root()) {
        GTEST_SKIP() << "Needs root: the runs go into a private network namespace.";
    }
    // Every service the runs would ask is on this machine, where nothing listens on port 9.
    setenv("ORLAVIN_PUBLIC_IP_URL", "http://127.0.0.1:9/", 1);
    setenv("ORLAVIN_IPINFO_ORIGIN", "http://127.0.0.1:9", 1);
    setenv("ORLAVIN_STUN_SERVERS", "127.0.0.1:9,127.0.0.1:9,127.0.0.1:9", 1);
    const std::string note(unexpected_stop_note);
    const std::string out_of_threads = "Resource temporarily unavailable (os error 11)\n";
    struct Case {
        const char* name;
        run::Operation operation;
        bool include_local_info;
        int allowed; // thread starts that still succeed
        std::string host;
        std::string lane1;
        std::string lane2;
    };
    const Case cases[] = {
        {"the local network collector", run::Operation::Trace, true, 0, "127.0.0.1", note, ""},
        {"the trace job", run::Operation::Trace, false, 0, "127.0.0.1", note, ""},
        {"the STUN server lookup", run::Operation::Nat, false, 1, "127.0.0.1",
         "\nSTUN server : 127.0.0.1:9\n" + note, ""},
        {"a ping thread", run::Operation::Ping, false, 1, "127.0.0.1",
         "[127.0.0.1] " + out_of_threads, "Default IPv4 gateway unavailable.\n"},
        {"the resolver of a ping thread", run::Operation::Ping, false, 2, "ping.orlavin.test",
         "[ping.orlavin.test] " + out_of_threads, "Default IPv4 gateway unavailable.\n"},
    };
    orlavin::test::TempDir dir;
    const std::string resolv_conf = (dir.path() / "resolv.conf").string();
    std::ofstream(resolv_conf) << "nameserver 127.0.0.1\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run::RunConfig config;
        config.operation = c.operation;
        config.include_local_info = c.include_local_info;
        config.enable_tracert = true;
        config.enable_tracetcp = true;
        config.tracetcp_path = tcp_trace_program({});
        config.targets = {{c.host, 9}};
        orlavin::test::RunRecord record;
        const auto status = orlavin::test::run_isolated(resolv_conf, [&] {
            auto [sender, receiver] = orlavin::platform::make_channel<run::RunEvent>();
            run::StopFlag stop{false};
            {
                const orlavin::platform::FailThreadStarts failing(c.allowed);
                run_diagnostics(config, std::move(sender), stop);
            }
            record.take(receiver);
        });
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_EQ(record.lanes[run::lane_first], c.lane1);
        EXPECT_EQ(record.lanes[run::lane_second], c.lane2);
        EXPECT_TRUE(record.transcripts.empty());
    }
}
