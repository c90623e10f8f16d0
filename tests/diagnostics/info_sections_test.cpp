/*
 * Checks the local network section and the public IP section, from the text they send to the
 * address they return. Canned replies go straight to the text and gateway functions, while the
 * local section itself runs on the machine's own network. For the public IP a small HTTP server on
 * the loopback takes the place of both services, through the addresses in the configuration. The
 * sections run on the test's thread and send into a channel, which is read once they have
 * returned.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "diagnostics/info_sections.hpp"
#include "support/test_support.hpp"

using namespace orlavin::diagnostics;
namespace run = orlavin::run;
using namespace std::chrono_literals;

TEST(LocalNetworkText, ShowsTheReplyAsWritten) {
    const std::string head = "Local Network\n-------------\n";
    struct Case {
        std::string reply;
        std::string text;
        std::string gateway; // empty: none
    } cases[] = {
        {R"({"dns":["192.0.2.53","192.0.2.54"],"gateway":"192.0.2.1","ip":["192.0.2.10"]})",
         "Local IP : 192.0.2.10\nGateway IP : 192.0.2.1\nDNS 1 : 192.0.2.53\nDNS 2 : 192.0.2.54\n",
         "192.0.2.1"},
        {" \n{\"ip\":[\"10.0.0.2\",7,\"10.0.0.3\"],\"gateway\":\"fe80::1\",\"dns\":[]}\n",
         "Local IP : 10.0.0.2, 10.0.0.3\nGateway IP : fe80::1\nDNS : Unavailable\n", "fe80::1"},
        // A gateway that is no address is shown but gives no gateway ping.
        {R"({"ip":"10.0.0.2","gateway":"router","dns":"x"})",
         "Local IP : Unavailable\nGateway IP : router\nDNS : Unavailable\n", ""},
        {R"({"gateway":5})",
         "Local IP : Unavailable\nGateway IP : Unavailable\nDNS : Unavailable\n", ""},
        {R"(["192.0.2.1"])",
         "Local IP : Unavailable\nGateway IP : Unavailable\nDNS : Unavailable\n", ""},
        {"No IPv4 default route.\n", "[Unavailable]\n\n", ""},
        {"\n[Stopped]\n", "[Unavailable]\n\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(local_network_text(c.reply), head + c.text) << c.reply;
        const auto gateway = default_gateway(c.reply);
        EXPECT_EQ(gateway ? gateway->to_string() : "", c.gateway) << c.reply;
    }
}

TEST(LocalNetworkSection, ShownOnlyWhenAskedOrInANatRun) {
    struct Case {
        run::Operation operation;
        bool include_local_info;
        bool shown;
    } cases[] = {
        {run::Operation::Ping, false, false},
        {run::Operation::Ping, true, true},
        {run::Operation::Nat, false, true},
        {run::Operation::Trace, true, true},
    };
    for (const auto& c : cases) {
        auto [sender, receiver] = orlavin::platform::make_channel<run::RunEvent>();
        run::RunConfig config;
        config.operation = c.operation;
        config.include_local_info = c.include_local_info;
        run::StopFlag stop{false};
        const auto gateway = local_network_section(config, sender, stop);
        const auto event = receiver.try_recv();
        ASSERT_EQ(event.has_value(), c.shown);
        if (event) {
            const auto& output = std::get<run::events::Output>(*event);
            EXPECT_EQ(output.lane, run::lane_info);
            EXPECT_EQ(output.text.rfind("Local Network\n-------------\n", 0), 0U);
            // The machine's real gateway can't be known here, so the check is that text and return
            // value agree: [Unavailable] is shown exactly when no gateway comes back.
            EXPECT_EQ(output.text.find("[Unavailable]") == std::string::npos, gateway.has_value());
        }
    }
}

// The note doubles as a reply: the cases above show it rendered as [Unavailable] and giving no
// gateway.
TEST(LocalNetworkSection, StopGivesTheStoppedNote) {
    run::StopFlag stop{true};
    EXPECT_EQ(collect_local_network(stop, 15s), "\n[Stopped]\n");
}

// Scheme, user, port, path and query are dropped, as are the brackets around an IPv6 literal, so
// user@[::1]:80 gives ::1. Text without a scheme is taken as the host.
TEST(ServiceHost, FromTheAddress) {
    struct Case {
        std::string address;
        std::string host;
    } cases[] = {
        {"https://ipinfo.io", "ipinfo.io"},
        {"https://api.ipify.org/", "api.ipify.org"},
        {"http://127.0.0.1:8080/plain?x=1", "127.0.0.1"},
        {"http://user@[::1]:80/", "::1"},
        {"ip.example", "ip.example"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(service_host(c.address), c.host);
    }
}

namespace {

// A local stand-in for both public services.
class FakeServices {
public:
    // The port is bound before the thread starts, so url() knows its number, and the constructor
    // waits for the server to run, so that a test's first request doesn't come too early.
    FakeServices() {
        server_.Get("/good/json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"ip\":\"203.0.113.7\",\"city\":\"Testville\"}\n",
                            "application/json");
        });
        server_.Get("/notjson/json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html>busy</html>", "text/html");
        });
        server_.Get("/noaddress/json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"ip":"somewhere"})", "application/json");
        });
        // Holds its reply until released_ is set, for up to 10 s. arrived_ tells the test that the
        // request is under way.
        server_.Get("/slow/json", [this](const httplib::Request&, httplib::Response& res) {
            arrived_ = true;
            orlavin::test::wait_until([this] { return released_.load(); }, 10s);
            res.set_content(R"({"ip":"203.0.113.7"})", "application/json");
        });
        server_.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(" 198.51.100.23\r\n", "text/plain");
        });
        server_.Get("/plain6", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("2001:DB8:0:0::1\n", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        orlavin::test::wait_until([this] { return server_.is_running(); });
    }
    ~FakeServices() {
        // Set first, or a /slow handler that still waits would hold up the shutdown. The join has
        // to follow stop(), which ends the listening thread, and must not be left out: destroying
        // a joinable std::thread terminates the program.
        released_ = true;
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::atomic<bool> arrived_{false};
    std::atomic<bool> released_{false};

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

struct Seen {
    std::string lane0;
    std::vector<std::string> public_ips;
};

// Empties the channel without waiting, so it has to be called after the section has returned. An
// event of a third kind is a test failure.
Seen drain(run::EventReceiver& receiver) {
    Seen seen;
    while (auto event = receiver.try_recv()) {
        if (const auto* output = std::get_if<run::events::Output>(&*event)) {
            EXPECT_EQ(output->lane, run::lane_info);
            seen.lane0 += output->text;
        } else if (const auto* ip = std::get_if<run::events::PublicIp>(&*event)) {
            seen.public_ips.push_back(ip->address);
        } else {
            ADD_FAILURE() << "unexpected event " << event->index();
        }
    }
    return seen;
}

// Relies on nothing listening on this loopback port, so that the connection fails.
const std::string dead = "http://127.0.0.1:1";

} // namespace

TEST(PublicIpSection, LookupsAndFallback) {
    FakeServices services;
    const std::string head = "\ncurl 127.0.0.1\n--------------\n";
    const std::string fallback = "[127.0.0.1 unavailable; trying 127.0.0.1.]\n";
    struct Case {
        std::string name;
        run::Operation operation;
        bool public_info;
        std::string info_origin;
        std::string plain_url;
        std::string lane0;
        std::string public_ip; // empty: none
    } cases[] = {
        {"info reply", run::Operation::Trace, true, services.url("/good"), dead,
         head + "{\"ip\":\"203.0.113.7\",\"city\":\"Testville\"}\n\n", "203.0.113.7"},
        {"nat run asks the info service", run::Operation::Nat, false, services.url("/good"), dead,
         head + "{\"ip\":\"203.0.113.7\",\"city\":\"Testville\"}\n\n", "203.0.113.7"},
        {"not json", run::Operation::Ping, true, services.url("/notjson"), services.url("/plain"),
         head + fallback + "\nPublic IP : 198.51.100.23\n\n", "198.51.100.23"},
        {"no address", run::Operation::Trace, true, services.url("/noaddress"),
         services.url("/plain6"), head + fallback + "\nPublic IP : 2001:db8::1\n\n", "2001:db8::1"},
        {"both dead", run::Operation::Trace, true, dead, dead,
         head + fallback + "\nPublic IP : Unavailable\n\n", ""},
        {"plain only", run::Operation::Trace, false, services.url("/good"), services.url("/plain"),
         "\nPublic IP : 198.51.100.23\n\n", "198.51.100.23"},
    };
    for (const auto& c : cases) {
        orlavin::platform::Config config;
        config.ip_info_origin = c.info_origin;
        config.public_ip_url = c.plain_url;
        // The variable may share its name with the namespace: in run::StopFlag below, the name
        // before :: is looked up among namespaces and types, not variables.
        run::RunConfig run;
        run.operation = c.operation;
        run.public_info = c.public_info;
        auto [sender, receiver] = orlavin::platform::make_channel<run::RunEvent>();
        run::StopFlag stop{false};
        const auto found = public_ip_section(run, sender, stop, config);
        const Seen seen = drain(receiver);
        EXPECT_EQ(seen.lane0, c.lane0) << c.name;
        EXPECT_EQ(found ? found->to_string() : "", c.public_ip) << c.name;
        // A found address is announced exactly once, and none is when both lookups fail.
        EXPECT_EQ(seen.public_ips, c.public_ip.empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{c.public_ip})
            << c.name;
    }
}

TEST(PublicIpSection, StopDuringTheLookupSkipsTheFallback) {
    FakeServices services;
    orlavin::platform::Config config;
    config.ip_info_origin = services.url("/slow");
    config.public_ip_url = services.url("/plain");
    run::RunConfig run;
    run.public_info = true;
    auto [sender, receiver] = orlavin::platform::make_channel<run::RunEvent>();
    run::StopFlag stop{false};
    // Sets stop once the request has reached the server, so that the stop falls into the lookup
    // and not before it.
    std::thread stopper([&] {
        orlavin::test::wait_until([&] { return services.arrived_.load(); }, 10s);
        stop = true;
    });
    const auto found = public_ip_section(run, sender, stop, config);
    stopper.join();
    // Set after the section has returned, so the reply was still held back when the stop took
    // effect. Waiting for the reply instead would have given an address.
    services.released_ = true;
    EXPECT_FALSE(found.has_value());
    const Seen seen = drain(receiver);
    EXPECT_EQ(seen.lane0, "\ncurl 127.0.0.1\n--------------\n");
    EXPECT_TRUE(seen.public_ips.empty());
}
