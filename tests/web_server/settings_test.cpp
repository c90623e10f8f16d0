#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "web/settings.hpp"

using namespace orlavin::web;

using orlavin::platform::Result;

namespace {

Json base() {
    return Json{{"http_port", 7466}, {"https_port", 7467}};
}

TEST(ReadPort, NumbersAndDigitStrings) {
    struct Case {
        Json value;
        int expected; // 0: "Invalid http_port."
    };
    const std::vector<Case> cases = {
        {7466, 7466},
        {"7466", 7466},
        {"07466", 7466},
        {"+7466", 7466},
        {65535, 65535},
        {"1", 1},
        {0, 0},
        {"0", 0},
        {65536, 0},
        {"65536", 0},
        {-1, 0},
        {"-1", 0},
        {" 7466", 0},
        {"7466 ", 0},
        {"74.66", 0},
        {7466.0, 0},
        {"", 0},
        {"+", 0},
        {"++1", 0},
        {true, 0},
        {nullptr, 0},
        {Json::array({7466}), 0},
        {"99999999999999999999", 0},
    };
    for (const Case& c : cases) {
        const Result<std::uint16_t> port = read_port(Json{{"http_port", c.value}}, "http_port");
        if (c.expected == 0) {
            ASSERT_FALSE(port.ok()) << c.value.dump();
            EXPECT_EQ(port.error(), "Invalid http_port.");
        } else {
            ASSERT_TRUE(port.ok()) << c.value.dump();
            EXPECT_EQ(*port, c.expected);
        }
    }
    EXPECT_EQ(read_port(Json::object(), "https_port").error(), "Invalid https_port.");
    EXPECT_EQ(read_port(Json("7466"), "http_port").error(), "Invalid http_port.");
}

TEST(WebSettingsFromJson, ReadsEveryFieldAndTrims) {
    Json value = base();
    value["enabled"] = true;
    value["https"] = "true"; // only a JSON boolean counts
    value["force_https"] = 1;
    value["require_login"] = true;
    value["username"] = "\u00a0 admin\t\n";
    value["password_hash"] = " ab:cd\u3000";
    value["cert_file"] = 5;
    value["http_port"] = "8080";
    const Result<WebSettings> settings = web_settings_from_json(value);
    ASSERT_TRUE(settings.ok()) << settings.error();
    EXPECT_TRUE(settings->enabled);
    EXPECT_FALSE(settings->https);
    EXPECT_FALSE(settings->force_https);
    EXPECT_TRUE(settings->require_login);
    EXPECT_EQ(settings->username, "admin");
    EXPECT_EQ(settings->password_hash, "ab:cd");
    EXPECT_EQ(settings->cert_file, "");
    EXPECT_EQ(settings->http_port, 8080);
    EXPECT_EQ(settings->https_port, 7467);

    // A value that is not an object reads as one without keys: the first port is missing.
    EXPECT_EQ(web_settings_from_json(Json::array()).error(), "Invalid http_port.");
}

TEST(WebSettingsFromJson, RulesInOrder) {
    struct Case {
        Json changes;
        std::string error; // empty: accepted
    };
    const std::vector<Case> cases = {
        {{{"http_port", "x"}, {"https_port", "y"}}, "Invalid http_port."},
        {{{"https_port", 0}}, "Invalid https_port."},
        {{{"https", true}, {"https_port", 7466}, {"force_https", true}},
         "HTTP and HTTPS need different ports."},
        {{{"https_port", 7466}}, ""}, // equal ports are fine without HTTPS
        {{{"force_https", true}, {"enabled", true}, {"require_login", true}},
         "Enable HTTPS before forcing HTTPS."},
        {{{"enabled", true}, {"require_login", true}, {"username", "admin"}, {"cert_file", "a"}},
         "Set an admin username and password."},
        {{{"enabled", true}, {"require_login", true}, {"password_hash", "a:b"}},
         "Set an admin username and password."},
        {{{"enabled", false}, {"require_login", true}}, ""}, // only an enabled server needs one
        {{{"cert_file", "/tmp/c.pem"}}, "Provide both PEM files or leave both blank."},
        {{{"key_file", "/tmp/k.pem"}, {"cert_file", " \t"}},
         "Provide both PEM files or leave both blank."},
        {{{"cert_file", "/tmp/c.pem"}, {"key_file", "/tmp/k.pem"}}, ""},
    };
    for (const Case& c : cases) {
        Json value = base();
        value.update(c.changes);
        const Result<WebSettings> settings = web_settings_from_json(value);
        if (c.error.empty()) {
            EXPECT_TRUE(settings.ok()) << value.dump() << ": " << settings.error();
        } else {
            ASSERT_FALSE(settings.ok()) << value.dump();
            EXPECT_EQ(settings.error(), c.error) << value.dump();
        }
    }
}

TEST(WebSettingsToJson, SecretOnlyWhenAsked) {
    WebSettings settings;
    settings.username = "admin";
    settings.password_hash = "aa:bb";
    settings.https = true;
    const Json without = web_settings_to_json(settings, false);
    EXPECT_FALSE(without.contains("password_hash"));
    EXPECT_EQ(without.dump(),
              R"({"cert_file":"","enabled":false,"force_https":false,"http_port":7466,)"
              R"("https":true,"https_port":7467,"key_file":"","require_login":false,)"
              R"("username":"admin"})");
    const Json with = web_settings_to_json(settings, true);
    EXPECT_EQ(with["password_hash"], "aa:bb");
    // What is written reads back as the same settings.
    EXPECT_EQ(web_settings_from_json(with).value(), settings);
}

} // namespace
