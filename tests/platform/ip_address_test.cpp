/*
 * Checks that parse_ip_address accepts only whole, well-formed addresses and that to_string writes
 * each in one canonical form. The table test sends text through both; the other builds an address
 * from a number and compares it with parsed ones.
 */
#include <gtest/gtest.h>

#include "platform/ip_address.hpp"

using orlavin::platform::IpAddress;
using orlavin::platform::parse_ip_address;
using orlavin::platform::SocketAddress;

TEST(IpAddress, ParsesAndWritesCanonicalText) {
    struct Case {
        const char* text;
        const char* canonical; // nullptr: not an address
    };
    // IPv4 needs four decimal parts up to 255 without leading zeros. In IPv6 the longest run of
    // zero groups is shortened, the first one on a tie, and a single zero group is written out. A
    // dotted tail is kept only behind the ::ffff: prefix; elsewhere it turns into hex groups, as
    // 2.33 becomes 221.
    const Case cases[] = {
        {"192.0.2.1", "192.0.2.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"256.1.1.1", nullptr},
        {"01.2.3.4", nullptr},
        {"1.2.3", nullptr},
        {"1.2.3.4.", nullptr},
        {"1.2.3.4 ", nullptr},
        {"1..2.3", nullptr},
        {"1.2.3.0004", nullptr},
        {"2001:DB8::1", "2001:db8::1"},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"0:0:1:0:0:0:1:0", "0:0:1::1:0"},
        {"::FFFF:192.0.2.1", "::ffff:192.0.2.1"},
        {"::ffff:c000:201", "::ffff:192.0.2.1"},
        {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"1:2:3:4:5:6:7:8::", nullptr},
        {"1:2:3:4:5:6:7", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        {"::1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7"},
        {":::", nullptr},
        {"1::2::3", nullptr},
        {"12345::", nullptr},
        {"[::1]", nullptr},
        {"fe80::1%eth0", nullptr},
        {"::1/128", nullptr},
        {"::ffff:01.2.3.4", nullptr},
        {"::1.2.3.4:5", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_ip_address(c.text);
        if (c.canonical == nullptr) {
            EXPECT_FALSE(parsed) << c.text;
        } else {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(parsed->to_string(), c.canonical) << c.text;
        }
    }
}

TEST(IpAddress, FamiliesOrderAndSocketText) {
    // The first octet is the highest byte: C0 00 02 01 reads as 192, 0, 2, 1.
    const auto v4 = IpAddress::v4(0xC0000201);
    EXPECT_TRUE(v4.is_v4());
    EXPECT_EQ(v4.v4_value(), 0xC0000201u);
    EXPECT_EQ(*parse_ip_address("192.0.2.1"), v4);
    EXPECT_NE(*parse_ip_address("::ffff:192.0.2.1"), v4) << "a mapped address is IPv6";
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces. Port 32853 is 0x8055, so swapped bytes would show as 21888.
    EXPECT_EQ((SocketAddress{v4, 32853}).to_string(), "192.0.2.1:32853");
}
