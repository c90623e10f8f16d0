#include <cerrno>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "platform/config.hpp"
#include "platform/os_error.hpp"
#include "platform/result.hpp"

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
