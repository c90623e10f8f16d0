/*
 * Tests the desktop side of the program: the address text for the LAN server, the autostart entry
 * and opening a URL. The last two run against temporary folders, reached by changing
 * XDG_CONFIG_HOME and PATH for this process.
 */
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/os_integration.hpp"
#include "platform/desktop_os.hpp"
#include "support/test_support.hpp"

using namespace orlavin;
using namespace orlavin::app;

TEST(LanAddress, FirstLocalAddressElseLoopback) {
    struct Case {
        bool https;
        std::uint16_t port;
        std::vector<platform::IpAddress> addresses;
        std::string text;
    };
    // 0xC0A80105 holds one octet per byte: C0.A8.01.05 is 192.168.1.5. The port is written out
    // even when it is 80.
    const std::vector<Case> cases = {
        {false, 7466, {}, "http://127.0.0.1:7466"},
        {true, 7467, {platform::IpAddress::v4(0xC0A80105)}, "https://192.168.1.5:7467"},
        {false,
         80,
         {platform::IpAddress::v4(0x0A000002), platform::IpAddress::v4(0x0A000002)},
         "http://10.0.0.2:80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_lan_address(c.https, c.port, c.addresses), c.text);
    }
    for (const auto& address : local_ipv4_addresses()) {
        EXPECT_TRUE(address.is_v4());
        EXPECT_NE(address.v4_value() >> 24, 127u);
    }
}

TEST(RunAtStartup, TheEntryStartsThisProgramWithStartup) {
    test::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    const auto entry = dir.path() / "autostart" / "Orlavin.desktop";
    ASSERT_TRUE(set_run_at_startup(false).ok()) << "off without an entry succeeds";
    ASSERT_TRUE(set_run_at_startup(true).ok());
    const std::string exe = platform::executable_path().value().string();
    // The quotes keep a program path with spaces together as one word, with --startup outside
    // them.
    EXPECT_NE(test::read_file(entry).find("Exec=\"" + exe + "\" --startup\n"), std::string::npos);
    ASSERT_TRUE(set_run_at_startup(false).ok());
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(OpenUrl, TheOpenerGetsTheTextAsOneArgumentWithoutAShell) {
    test::TempDir dir;
    const auto opener = dir.path() / "xdg-open";
    const auto seen = dir.path() / "seen";
    {
        std::ofstream script(opener);
        script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << seen.string() << "'\n";
    }
    chmod(opener.c_str(), 0755);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir.path().c_str(), 1);
    const std::string url = "http://192.168.1.5:7466/?a=1;touch x&b=$(id) 'q'";
    ASSERT_TRUE(open_url(url).ok());
    // The opener is a separate process, so its output may arrive after open_url has returned.
    EXPECT_TRUE(test::wait_until([&] { return !test::read_file(seen).empty(); }));
    EXPECT_EQ(test::read_file(seen), "1|" + url);

    setenv("PATH", (dir.path() / "none").c_str(), 1);
    platform::Status missing = open_url("http://127.0.0.1:7466");
    // Restored before the assertions, because a failing ASSERT leaves the test at once.
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Could not open the web server in your browser.");
}
