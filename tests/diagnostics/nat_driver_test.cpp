// A whole NAT run through run_diagnostics. The services and STUN servers come from the
// environment, which the program reads once per process, so the run happens in a child: this
// test executable started again with the variables set and ORLAVIN_NAT_RUN_CHILD=1, which
// runs the driver, prints what it sent as JSON and exits before any test runs.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "diagnostics/diagnostics.hpp"
#include "platform/process.hpp"
#include "stun/collected_events.hpp"
#include "stun/stun_responder.hpp"

namespace orlavin::diagnostics {
namespace {

constexpr std::string_view result_marker = "nat-run-events:";

// In the child, runs before any test (after every static is set up) and ends the process.
class NatRunChild : public testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("ORLAVIN_NAT_RUN_CHILD") == nullptr) {
            return;
        }
        auto [sender, receiver] = platform::make_channel<run::RunEvent>();
        run::RunConfig config;
        config.operation = run::Operation::Nat;
        run::StopFlag stop{false};
        run_diagnostics(std::move(config), std::move(sender), stop);
        const test::CollectedEvents events = test::collect_events(receiver);
        nlohmann::json out;
        out["lanes"] = events.lanes;
        out["advice"] = events.advice;
        out["public_ips"] = events.public_ips;
        std::cout << "\n" << result_marker << out.dump() << std::flush;
        std::_Exit(0);
    }
};

[[maybe_unused]] testing::Environment* const child_environment =
    testing::AddGlobalTestEnvironment(new NatRunChild);

TEST(NatRun, ThroughTheDriver) {
    httplib::Server services;
    services.Get("/json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"ip":"198.51.100.20"})", "application/json");
    });
    const int port = services.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread listener([&] { services.listen_after_bind(); });
    test::StunResponder stun_server(test::ResponderScript{});

    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    auto child = platform::Process::start(
        "env", {"ORLAVIN_NAT_RUN_CHILD=1", "ORLAVIN_IPINFO_ORIGIN=" + origin,
                "ORLAVIN_PUBLIC_IP_URL=" + origin + "/plain",
                "ORLAVIN_STUN_SERVERS=" + stun_server.server_entry(), "ORLAVIN_STUN_LAB=1",
                std::filesystem::read_symlink("/proc/self/exe").string()});
    ASSERT_TRUE(child.ok()) << child.error();
    auto out = child->take_stdout();
    std::string text;
    char buffer[4096];
    while (const std::size_t got = out.read(buffer)) {
        text.append(buffer, got);
    }
    const auto code = child->wait();
    services.stop();
    listener.join();
    ASSERT_TRUE(code.ok());
    ASSERT_EQ(*code, 0u) << text;

    const auto marker = text.find(result_marker);
    ASSERT_NE(marker, std::string::npos) << text;
    const auto seen = nlohmann::json::parse(text.substr(marker + result_marker.size()));
    const std::string lane0 = seen["lanes"][0];
    const std::string lane1 = seen["lanes"][1];
    const std::string lane2 = seen["lanes"][2];
    EXPECT_EQ(lane0.rfind("Local Network\n-------------\n", 0), 0u) << lane0;
    EXPECT_NE(lane0.find("\ncurl 127.0.0.1\n"), std::string::npos) << lane0;
    EXPECT_EQ(lane1.rfind("\nSTUN server : " + stun_server.server_entry() + "\n", 0), 0u);
    EXPECT_EQ(lane2.rfind("NAT Test Summary\n================\nNAT Type : Full-cone NAT\n", 0), 0u)
        << lane2;
    const std::string tail = "Server : " + stun_server.server_entry() +
                             "\n\nUDP behavior observed on this path only.\n"
                             "Public IP : 198.51.100.20\n"
                             "The HTTP public IP differs from the STUN UDP address.\n";
    ASSERT_GE(lane2.size(), tail.size());
    EXPECT_EQ(lane2.substr(lane2.size() - tail.size()), tail);
    EXPECT_EQ(seen["public_ips"], nlohmann::json::array({"198.51.100.20"}));
    EXPECT_EQ(seen["advice"], nlohmann::json::array({0}));
}

} // namespace
} // namespace orlavin::diagnostics
