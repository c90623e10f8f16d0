#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/config.hpp"
#include "platform/os_error.hpp"
#include "platform/result.hpp"
#include "platform/wake_signal.hpp"

using namespace orlavin::platform;

TEST(OsError, SystemMessageThenCode) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(Result, HoldsValueOrSentence) {
    Result<int> good = 5;
    Result<int> bad = fail("Enter at least one destination.");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 5);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Enter at least one destination.");
    Status done;
    Status failed = fail("No.");
    EXPECT_TRUE(done.ok());
    EXPECT_EQ(failed.error(), "No.");
}

namespace {
std::map<std::string, std::string> fake_env;
const char* fake_lookup(const char* name) {
    auto it = fake_env.find(name);
    return it == fake_env.end() ? nullptr : it->second.c_str();
}
} // namespace

TEST(Config, DefaultsAndOverrides) {
    fake_env.clear();
    Config defaults = config_from(fake_lookup);
    EXPECT_EQ(defaults.ip_info_origin, "https://ipinfo.io");
    EXPECT_EQ(defaults.public_ip_url, "https://api.ipify.org");
    EXPECT_EQ(defaults.stun_servers,
              (std::vector<std::string>{"stun.stunprotocol.org:3478", "stun.cloudflare.com:3478",
                                        "stun.l.google.com:19302"}));
    EXPECT_EQ(defaults.default_destination, "dns.google");
    EXPECT_EQ(defaults.account_origin, "https://account.orlavin.example");
    EXPECT_FALSE(defaults.stun_lab);

    fake_env = {{"ORLAVIN_PUBLIC_IP_URL", "http://127.0.0.1:8080/ip"},
                {"ORLAVIN_STUN_SERVERS", "127.0.0.1:3478, 127.0.0.2:3478,127.0.0.3:3479"},
                {"ORLAVIN_STUN_LAB", "1"},
                {"ORLAVIN_IPINFO_ORIGIN", ""}};
    Config custom = config_from(fake_lookup);
    EXPECT_EQ(custom.public_ip_url, "http://127.0.0.1:8080/ip");
    EXPECT_EQ(custom.stun_servers.size(), 3u);
    EXPECT_EQ(custom.stun_servers[1], "127.0.0.2:3478");
    EXPECT_TRUE(custom.stun_lab);
    EXPECT_EQ(custom.ip_info_origin, "https://ipinfo.io") << "an empty variable keeps the default";
}

TEST(WakeSignal, WakesEveryWaiterAndStaysRaised) {
    using namespace std::chrono_literals;
    orlavin::platform::WakeSignal signal;
    const auto now = std::chrono::steady_clock::now;
    EXPECT_FALSE(signal.wait_until(now() - 1s)); // a deadline already past
    EXPECT_FALSE(signal.wait_until(now() + 20ms));
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        // Far deadlines: only the signal ends these waits.
        waiters.emplace_back([&] { woken += signal.wait_until(now() + 1h) ? 1 : 0; });
    }
    // Most likely asleep by now; one that is not yet finds the signal raised all the same.
    std::this_thread::sleep_for(20ms);
    signal.raise();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken, 3);
    EXPECT_TRUE(signal.raised());
    EXPECT_TRUE(signal.wait_until(now() - 1s));
}
