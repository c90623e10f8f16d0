#include <gtest/gtest.h>

#include "platform/local_network.hpp"

using namespace orlavin::platform;

namespace {
constexpr const char* route_head =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
}

TEST(DefaultRoute, LowestMetricOfTheDefaultRoutes) {
    struct Case {
        std::string rows;
        std::string interface; // empty: no route
        std::string gateway;
    } cases[] = {
        {"eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
         "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         "eth0", "192.0.2.1"},
        {"wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "usb0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "eth0", "10.0.0.1"},
        // A route that is down does not count; one without next hop gives 0.0.0.0.
        {"eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
         "wg0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n",
         "wg0", "0.0.0.0"},
        {"eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", "", ""},
        {"", "", ""},
        {"garbage line\n", "", ""},
    };
    for (const auto& c : cases) {
        const auto route = default_route_from(route_head + c.rows);
        if (c.interface.empty()) {
            EXPECT_FALSE(route.has_value()) << c.rows;
            continue;
        }
        ASSERT_TRUE(route.has_value()) << c.rows;
        EXPECT_EQ(route->interface, c.interface);
        EXPECT_EQ(route->gateway.to_string(), c.gateway);
    }
}

TEST(NameServers, Ipv4EntriesInOrder) {
    using List = std::vector<std::string>;
    EXPECT_EQ(name_servers_from("# generated\nsearch lan\nnameserver 192.0.2.53\n"
                                "nameserver 2001:db8::53\n  nameserver\t198.51.100.1 \n"
                                "nameserver fe80::1%eth0\noptions edns0\n"),
              (List{"192.0.2.53", "198.51.100.1"}));
    EXPECT_EQ(name_servers_from("nameserver 127.0.0.53\r\n"), (List{"127.0.0.53"}));
    EXPECT_EQ(name_servers_from(""), List{});
    EXPECT_EQ(link_servers_from("# This is private data.\nADMIN_STATE=yes\n"
                                "SERVERS=192.0.2.53 2001:db8::1 198.51.100.1:5353 "
                                "203.0.113.9#dns.example [2001:db8::2]:53\nDOMAINS=lan\n"),
              (List{"192.0.2.53", "198.51.100.1", "203.0.113.9"}));
}

TEST(LocalNetwork, CollectsThisMachine) {
    auto json = local_network_json();
    if (!json.ok()) {
        EXPECT_EQ(json.error(), "No IPv4 default route.");
        GTEST_SKIP() << "this machine has no IPv4 default route";
    }
    EXPECT_EQ(json->rfind("{\"dns\":[", 0), 0U) << *json;
    EXPECT_NE(json->find("],\"gateway\":\""), std::string::npos) << *json;
    EXPECT_NE(json->find("\",\"ip\":["), std::string::npos) << *json;
    EXPECT_EQ(json->back(), '}');
}
