#include <future>

#include <gtest/gtest.h>

#include "remote/device_api.hpp"
#include "remote_fixture.hpp"

namespace orlavin::remote {
namespace {

using namespace std::chrono_literals;
using orlavin::test::ScriptedReply;
using test::RemoteTestBed;

TEST(DeviceApi, PostsIndentedSortedJsonWithTheProgramHeaderAndBearer) {
    RemoteTestBed bed;
    bed.service.reply("/api/device/poll", {200, R"({"job": null})"});
    bed.service.reply("/api/device/register", {200, R"({"token": "t"})"});

    const Json body = {{"zeta", 1}, {"alpha", {{"b", true}, {"a", "x"}}}};
    DeviceResult polled = device_api(bed.env.service, "poll", body, std::string("tok-1"));
    ASSERT_TRUE(polled.ok()) << polled.failure().message;
    EXPECT_EQ(polled.value(), Json::parse(R"({"job": null})"));
    DeviceResult registered = device_api(bed.env.service, "register", {{"name", "pc"}}, {});
    ASSERT_TRUE(registered.ok());

    auto poll = bed.service.requests_to("/api/device/poll");
    ASSERT_EQ(poll.size(), 1u);
    EXPECT_EQ(poll[0].method, "POST");
    EXPECT_EQ(poll[0].body, "{\n  \"alpha\": {\n    \"a\": \"x\",\n    \"b\": true\n  },\n"
                            "  \"zeta\": 1\n}");
    EXPECT_EQ(poll[0].header("X-Orlavin").value_or(""), "1");
    EXPECT_EQ(poll[0].header("Authorization").value_or(""), "Bearer tok-1");
    EXPECT_EQ(poll[0].header("Content-Type").value_or(""), "application/json");

    auto reg = bed.service.requests_to("/api/device/register");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_FALSE(reg[0].header("Authorization").has_value());
    EXPECT_EQ(reg[0].header("X-Orlavin").value_or(""), "1");
}

TEST(DeviceApi, FailuresCarryTheStatusAndTheServiceHost) {
    struct Case {
        ScriptedReply reply;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{401, R"({"error":"no"})"}, 401, "127.0.0.1 returned HTTP 401."},
        {{404, ""}, 404, "127.0.0.1 returned HTTP 404."},
        {{409, "not json at all"}, 409, "127.0.0.1 returned HTTP 409."},
        {{503, std::string(300000, 'x')}, 503, "127.0.0.1 returned HTTP 503."},
        {{302, ""}, 302, "Unexpected device response."},
        {{204, ""},
         0,
         "syntax error while parsing value - unexpected end of input; expected "
         "'[', '{', or a literal at line 1 column 1"},
        {{200, "{\"a\": 1,\n  \"b\": x}"},
         0,
         "syntax error while parsing value - invalid literal; last read: '\"b\": x' at line 2 "
         "column 8"},
    };
    RemoteTestBed bed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        bed.service.reply("/api/device/connect", c.reply);
        DeviceResult result = device_api(bed.env.service, "connect", Json::object(), "t");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.failure().status, c.status);
        EXPECT_EQ(result.failure().message, c.message);
    }
}

TEST(DeviceApi, ReplyOfExactlyTheLimitIsTakenAndOneByteMoreRefused) {
    RemoteTestBed bed;
    // A JSON string whose whole text is the given size.
    auto reply_of = [](std::size_t size) {
        return "\"" + std::string(size - 2, 'a') + "\"";
    };
    bed.service.reply("/api/device/poll", {200, reply_of(max_device_reply_bytes)});
    bed.service.reply("/api/device/poll", {200, reply_of(max_device_reply_bytes + 1)});

    DeviceResult at_limit = device_api(bed.env.service, "poll", Json::object(), "t");
    ASSERT_TRUE(at_limit.ok()) << at_limit.failure().message;
    EXPECT_EQ(at_limit.value().get<std::string>().size(), max_device_reply_bytes - 2);

    DeviceResult over = device_api(bed.env.service, "poll", Json::object(), "t");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.failure().status, 0);
    EXPECT_EQ(over.failure().message, "Device response is too large.");
}

TEST(DeviceApi, NestingBeyondSixtyFourLevelsIsAParseError) {
    RemoteTestBed bed;
    bed.service.reply("/api/device/poll", {200, std::string(64, '[') + std::string(64, ']')});
    bed.service.reply("/api/device/poll", {200, std::string(65, '[') + std::string(65, ']')});
    EXPECT_TRUE(device_api(bed.env.service, "poll", Json::object(), "t").ok());
    DeviceResult deep = device_api(bed.env.service, "poll", Json::object(), "t");
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.failure().message, "nests deeper than 64 levels at line 1 column 65");
}

TEST(DeviceApi, OfflineHasTwoSecondsAndEveryOtherRequestFive) {
    RemoteTestBed bed;
    // Answers after 3 s: too late for "offline", in time for any other request.
    bed.service.always("/api/device/offline", {200, "{}", 3000ms});
    bed.service.always("/api/device/poll", {200, "{}", 3000ms});
    bed.service.always("/api/device/connect", {200, "{}", 6000ms});

    // Side by side, so the test takes the longest limit rather than their sum.
    auto send = [&bed](const char* name) {
        return std::async(std::launch::async, [&bed, name] {
            return device_api(bed.env.service, name, Json::object(), std::string("t"));
        });
    };
    auto offline_future = send("offline");
    auto poll_future = send("poll");
    auto connect_future = send("connect");

    DeviceResult offline = offline_future.get();
    ASSERT_FALSE(offline.ok());
    EXPECT_EQ(offline.failure().status, 0);
    EXPECT_EQ(offline.failure().message, "The request to 127.0.0.1 timed out.");

    EXPECT_TRUE(poll_future.get().ok());

    DeviceResult connect = connect_future.get();
    ASSERT_FALSE(connect.ok());
    EXPECT_EQ(connect.failure().message, "The request to 127.0.0.1 timed out.");
}

TEST(DeviceApi, UnreachableServiceGivesTheClientsText) {
    RemoteTestBed bed;
    AccountService untrusted =
        account_service_at(bed.service.origin() + "/", bed.service.unrelated_ca_file().string());
    EXPECT_EQ(untrusted.origin, bed.service.origin());
    EXPECT_EQ(untrusted.host, "127.0.0.1");
    DeviceResult result = device_api(untrusted, "poll", Json::object(), "t");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure().status, 0);
    EXPECT_TRUE(result.failure().message.starts_with("The certificate of 127.0.0.1"))
        << result.failure().message;
    // Nothing was said to a service whose certificate did not check out.
    EXPECT_TRUE(bed.service.requests().empty());
}

} // namespace
} // namespace orlavin::remote
