#include <set>

#include <gtest/gtest.h>

#include "app/report_files.hpp"
#include "app/run_control.hpp"
#include "platform/ip_address.hpp"
#include "platform/json.hpp"
#include "remote/device_api.hpp"
#include "services/desk.hpp"

using namespace orlavin;
using app::Json;
using output_style::Section;
using test::Desk;
namespace ev = run::events;

namespace {

const output_style::Colour red = output_style::palette::red;
const output_style::Colour plain = output_style::palette::text;

void ping(app::DesktopApp& app, unsigned lane, const std::string& host, int count) {
    for (int i = 1; i <= count; ++i) {
        const app::Sample rtt = i % 10 == 0 ? app::Sample() : app::Sample(i + 0.5);
        app::apply_run_event(app, ev::PingSample{rtt, host, lane});
    }
}

std::set<std::string> keys_of(const Json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.insert(key);
    }
    return keys;
}

} // namespace

TEST(StateSnapshot, BeforeTheFirstRunItHoldsEveryKeyAndNothingOfARun) {
    Desk desk;
    const Json state = services::state_snapshot(*desk.app);
    const std::set<std::string> expected = {"check_updates",
                                            "destinations",
                                            "enable_tracert",
                                            "enable_tracetcp",
                                            "filename",
                                            "include_local_info",
                                            "include_nslookup",
                                            "lane_status",
                                            "npcap_installed",
                                            "operation",
                                            "output_folder",
                                            "outputs",
                                            "ping",
                                            "port",
                                            "public_info",
                                            "remote",
                                            "run_id",
                                            "running",
                                            "server_error",
                                            "startup",
                                            "status",
                                            "stopped",
                                            "trace_all_ips",
                                            "update_status",
                                            "webserver"};
    EXPECT_EQ(keys_of(state), expected);
    EXPECT_EQ(state["running"], false);
    EXPECT_EQ(state["stopped"], false);
    EXPECT_EQ(state["run_id"], 0);
    EXPECT_EQ(state["operation"], "trace");
    EXPECT_EQ(state["port"], "443");
    EXPECT_EQ(state["outputs"], (Json{{"info", ""}, {"left", ""}, {"right", ""}}));
    EXPECT_EQ(state["lane_status"],
              (Json{{"info", "Ready"}, {"left", "Ready"}, {"right", "Ready"}}));
    EXPECT_EQ(state["ping"], (Json{{"left", Json::array()}, {"right", Json::array()}}));
    EXPECT_EQ(state["output_folder"], desk.app->output_folder);
    EXPECT_EQ(state["status"], desk.app->main_status);
    EXPECT_EQ(state["check_updates"], true);
    EXPECT_EQ(state["server_error"], "");
    EXPECT_EQ(state["update_status"], "");
    const std::string dumped = platform::dump_json(state);
    EXPECT_TRUE(dumped.starts_with("{\"check_updates\":true,\"destinations\":")) << "sorted keys";
}

TEST(StateSnapshot, TheRunAndItsLanesAsTheDesktopHoldsThem) {
    Desk desk;
    ASSERT_TRUE(desk.act("start", {{"destinations", "127.0.0.1"}, {"port", "22"}}).ok());
    desk.app->public_ip = platform::parse_ip_address("198.51.100.20");
    app::append_output_line(*desk.app, 1, "hop 1\n");
    desk.app->lane_statuses[2] = "Running…";
    Json state = services::state_snapshot(*desk.app);
    EXPECT_EQ(state["running"], true);
    EXPECT_EQ(state["run_id"], 1);
    EXPECT_EQ(state["destinations"], "127.0.0.1");
    EXPECT_EQ(state["port"], "22");
    EXPECT_EQ(state["outputs"]["left"], "hop 1\n");
    EXPECT_EQ(state["lane_status"]["right"], "Running…");
    EXPECT_EQ(state["filename"], "198.51.100.20 127.0.0.1.txt");
    ASSERT_TRUE(desk.act("stop").ok());
    state = services::state_snapshot(*desk.app);
    EXPECT_EQ(state["stopped"], true);
    EXPECT_EQ(state["status"], "Stopping…");
    ASSERT_TRUE(desk.finish());
    EXPECT_EQ(services::state_snapshot(*desk.app)["stopped"], true) << "the last run's flag";
}

TEST(StateSnapshot, PingGroupsNumberTheKeptSamplesFromTheHostsFirst) {
    Desk desk;
    ASSERT_TRUE(desk.act("start", {{"destinations", "127.0.0.1"}, {"operation", "ping"}}).ok());
    ping(*desk.app, 1, "b.example", 250);
    ping(*desk.app, 1, "a.example", 3);
    ping(*desk.app, 2, "gateway", 1);
    app::apply_run_event(*desk.app, ev::PingLog{"a.example", "Reply from a\n"});
    const Json state = services::state_snapshot(*desk.app);
    const Json& left = state["ping"]["left"];
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]["host"], "a.example") << "byte-wise order of the hosts";
    EXPECT_EQ(left[0]["color"], "#75baff");
    EXPECT_EQ(left[0]["text"], "Reply from a\n");
    EXPECT_EQ(left[0]["samples"], Json::parse(R"([[1,"",1.5],[2,"",2.5],[3,"",3.5]])"));
    EXPECT_EQ(left[1]["host"], "b.example");
    EXPECT_EQ(left[1]["color"], "#90ee90");
    EXPECT_EQ(left[1]["text"], "");
    const Json& samples = left[1]["samples"];
    ASSERT_EQ(samples.size(), 100u);
    EXPECT_EQ(samples.front(), Json::parse(R"([151,"",151.5])"));
    EXPECT_EQ(samples[9], Json::parse(R"([160,"",null])")) << "a lost reply";
    EXPECT_EQ(samples.back(), Json::parse(R"([250,"",null])"));
    ASSERT_EQ(state["ping"]["right"].size(), 1u);
    EXPECT_EQ(state["ping"]["right"][0]["color"], "#75baff") << "positions count per lane";
}

TEST(StateSnapshot, HostColoursCycleAfterFour) {
    Desk desk;
    for (const char* host : {"h1", "h2", "h3", "h4", "h5"}) {
        ping(*desk.app, 1, host, 1);
    }
    const Json left = services::state_snapshot(*desk.app)["ping"]["left"];
    std::vector<std::string> colours;
    for (const Json& group : left) {
        colours.push_back(group["color"]);
    }
    EXPECT_EQ(colours,
              (std::vector<std::string>{"#75baff", "#90ee90", "#ff8080", "#ffff00", "#75baff"}));
}

TEST(StateSnapshot, PingSampleEntries) {
    EXPECT_EQ(services::ping_sample_entry(0, 0, 12.25), Json::parse(R"([1,"",12.25])"));
    EXPECT_EQ(services::ping_sample_entry(150, 99, std::nullopt), Json::parse(R"([250,"",null])"));
}

TEST(StateSnapshot, ServiceSettingsWithoutThePasswordHash) {
    Desk desk;
    desk.app->service.webserver["password_hash"] = "salt$hash";
    desk.app->service.webserver["enabled"] = true;
    desk.app->service.startup["tray"] = "kept as stored";
    desk.app->service.web_status = "Web server could not start: x";
    desk.app->service.update_status = "Latest version installed.";
    desk.app->service.check_updates = false;
    const Json state = services::state_snapshot(*desk.app);
    EXPECT_FALSE(state["webserver"].contains("password_hash"));
    EXPECT_EQ(state["webserver"]["enabled"], true);
    EXPECT_EQ(state["webserver"]["http_port"], 7466);
    EXPECT_EQ(state["startup"], desk.app->service.startup);
    EXPECT_EQ(state["server_error"], "Web server could not start: x");
    EXPECT_EQ(state["update_status"], "Latest version installed.");
    EXPECT_EQ(state["check_updates"], false);
    EXPECT_EQ(desk.app->service.webserver["password_hash"], "salt$hash") << "kept untouched";
}

TEST(StateSnapshot, WebSettingsAreShownAsTheServerReadsThem) {
    struct Case {
        const char* name;
        Json kept_changes;
        Json http_port;
    };
    const std::vector<Case> cases = {
        {"a port text reads as its number", {{"http_port", "8080"}}, 8080},
        {"settings that break a rule are shown as kept",
         {{"http_port", "eighty"}, {"password_hash", "ab:cd"}},
         "eighty"},
    };
    for (const Case& c : cases) {
        Desk desk;
        desk.app->service.webserver.update(c.kept_changes);
        const Json web = services::state_snapshot(*desk.app)["webserver"];
        EXPECT_EQ(web["http_port"], c.http_port) << c.name;
        EXPECT_FALSE(web.contains("password_hash")) << c.name;
        EXPECT_EQ(web["username"], "admin") << c.name;
    }
}

TEST(StateSnapshot, RemoteAccessNotConnected) {
    Desk desk;
    const std::string host = remote::configured_account_service().host;
    EXPECT_EQ(services::state_snapshot(*desk.app)["remote"],
              (Json{{"connected", false},
                    {"remote_accounts", Json::array()},
                    {"account_status", "No remote account"},
                    {"status", "Not connected to " + host}}));
    desk.app->service.remote_error = "Invalid registration response.";
    EXPECT_EQ(services::state_snapshot(*desk.app)["remote"]["status"],
              "Invalid registration response.");
}

TEST(StateSnapshot, AccountStatusJoinsTheAccountNames) {
    const Json remote = services::remote_json({{"a", "b"}, true, "Connected to x"});
    EXPECT_EQ(remote["account_status"], "Connected to remote account : a, b");
    EXPECT_EQ(remote["remote_accounts"], Json::array({"a", "b"}));
    EXPECT_EQ(remote["connected"], true);
    EXPECT_EQ(services::remote_json({{"only"}, false, ""})["account_status"],
              "Connected to remote account : only");
}

TEST(ColorSpans, OffsetsCountUtf16CodeUnits) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Section> sections;
        Json spans;
    };
    const std::vector<Case> cases = {
        {"a two-byte character counts one",
         "\xC3\xA9x",
         {{0, 2, plain}, {2, 3, red}},
         Json::parse(R"([[1,2,"#ff8080"]])")},
        {"an emoji counts two",
         "\xF0\x9F\x98\x80x",
         {{0, 4, red}, {4, 5, plain}},
         Json::parse(R"([[0,2,"#ff8080"]])")},
        {"a three-byte character counts one",
         "\xE2\x80\x94\xF0\x9F\x98\x80",
         {{0, 3, plain}, {3, 7, {0x90, 0xc0, 0xff}}},
         Json::parse(R"([[1,3,"#90c0ff"]])")},
        {"a gap before a section is counted",
         "ab\xC3\xA9"
         "cd",
         {{4, 6, red}},
         Json::parse(R"([[3,5,"#ff8080"]])")},
        {"an invalid byte counts as its replacement",
         "\xFFx",
         {{0, 1, plain}, {1, 2, red}},
         Json::parse(R"([[1,2,"#ff8080"]])")},
        {"default colour gives nothing", "abc", {{0, 3, plain}}, Json::array()},
    };
    for (const Case& c : cases) {
        Json spans = Json::array();
        services::SpanCursor cursor;
        for (const Section& section : c.sections) {
            if (auto span = services::color_span(cursor, c.text, section)) {
                spans.push_back(*span);
            }
        }
        EXPECT_EQ(spans, c.spans) << c.name;
    }
}

TEST(BrowserState, AddsColourSpansOfEveryLane) {
    Desk desk;
    ASSERT_TRUE(desk.act("start", {{"destinations", "127.0.0.1"}}).ok());
    app::append_output_line(*desk.app, 1, "\xC3\xA9\n[Stopped]\n");
    app::append_output_line(*desk.app, 2, "\xF0\x9F\x98\x80\n[Stopped]\n");
    const Json state = services::browser_state(*desk.app);
    EXPECT_EQ(state["nat_available"], true);
    EXPECT_EQ(state["output_colors"]["left"], Json::parse(R"([[2,12,"#ff8080"]])"));
    EXPECT_EQ(state["output_colors"]["right"], Json::parse(R"([[3,13,"#ff8080"]])"));
    EXPECT_TRUE(state["output_colors"]["info"].is_array());
    EXPECT_EQ(state["outputs"], services::state_snapshot(*desk.app)["outputs"]);
}

TEST(BrowserState, PingGroupsGetSpansOnlyInAPingRun) {
    for (const char* operation : {"ping", "trace"}) {
        Desk desk;
        ASSERT_TRUE(
            desk.act("start", {{"destinations", "127.0.0.1"}, {"operation", operation}}).ok());
        ping(*desk.app, 1, "127.0.0.1", 2);
        app::apply_run_event(*desk.app, ev::PingLog{"127.0.0.1", "ok\n[Stopped]\n"});
        const Json group = services::browser_state(*desk.app)["ping"]["left"][0];
        if (std::string(operation) == "ping") {
            EXPECT_EQ(group["colors"], Json::parse(R"([[3,13,"#ff8080"]])"));
        } else {
            EXPECT_FALSE(group.contains("colors"));
        }
    }
}

TEST(BrowserState, NatAdviceIsColouredOnlyInANatRun) {
    Desk desk;
    ASSERT_TRUE(desk.act("start", {{"operation", "nat"}}).ok());
    app::apply_run_event(*desk.app, ev::NatAdvice{3});
    const Json nat = services::browser_state(*desk.app)["output_colors"]["right"];
    ASSERT_FALSE(nat.empty());
    desk.app->last_operation = run::Operation::Trace;
    EXPECT_NE(services::browser_state(*desk.app)["output_colors"]["right"], nat);
}
