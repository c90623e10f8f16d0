#include <gtest/gtest.h>

#include "remote/access.hpp"
#include "remote_fixture.hpp"

namespace orlavin::remote {
namespace {

using namespace std::chrono_literals;
using orlavin::test::ScriptedReply;
using test::RecordingDesktop;
using test::RemoteTestBed;

// The service-state members that Remote Access works on, as ServiceState holds them.
struct AccessBed : RemoteTestBed {
    Json credentials;
    std::string message;
    bool busy = false;
    std::shared_ptr<RemoteSession> session;
    std::string main_status;
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    RemoteAccess access{env,  settings_folder, credentials, message,
                        busy, session,         main_status, desktop};

    AccessBed() {
        // A session started here finds a quiet service.
        service.always(path("connect"), {200, "{}"});
        service.always(path("poll"), {200, R"({"poll_after_seconds": 60})"});
    }
    ~AccessBed() {
        if (session) {
            session->stop();
            session->wait_ended(10s);
        }
    }

    Json saved() const {
        auto loaded = load_credentials(account_bin(), env.keys);
        return loaded ? *loaded : Json();
    }
};

TEST(Registration, NewDeviceRegistersFetchesAKeyAndWritesAccountBin) {
    AccessBed bed;
    bed.service.reply(bed.path("register"), {200, R"({"token": "tok-9", "device_id": 31})"});
    bed.service.reply(bed.path("share-key"), {200, R"({"share_key": "ABCD-EFGH"})"});

    auto result = register_device(bed.env, nullptr, bed.settings_folder, "office-pc");

    ASSERT_TRUE(result) << result.error();
    const Json expected = {{"token", "tok-9"}, {"device_id", 31}, {"share_key", "ABCD-EFGH"}};
    EXPECT_EQ(*result, expected);
    EXPECT_EQ(bed.saved(), expected);
    EXPECT_EQ(bed.bodies("register"), std::vector<Json>{Json({{"name", "office-pc"}})});
    EXPECT_EQ(bed.bodies("share-key"), std::vector<Json>{Json::object()});
    auto share = bed.service.requests_to(bed.path("share-key"));
    EXPECT_EQ(share[0].header("Authorization").value_or(""), "Bearer tok-9");
}

TEST(Registration, ExistingTokenOnlyAsksForANewShareKey) {
    AccessBed bed;
    bed.service.reply(bed.path("share-key"), {200, R"({"share_key": "NEW"})"});
    const Json existing = {{"token", "kept"}, {"share_key", "OLD"}, {"device_id", 7}};

    auto result = register_device(bed.env, existing, bed.settings_folder, "pc");

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json({{"token", "kept"}, {"share_key", "NEW"}, {"device_id", 7}}));
    EXPECT_TRUE(bed.service.requests_to(bed.path("register")).empty());
    EXPECT_EQ(bed.saved(), *result);
}

TEST(Registration, InvalidRepliesAndFailuresLeaveAccountBinAsItWas) {
    struct Case {
        const char* name;
        std::optional<ScriptedReply> register_reply;
        std::optional<ScriptedReply> share_reply;
        std::string error;
    };
    const Case cases[] = {
        {"share-key without share_key", std::nullopt, ScriptedReply{200, R"({"other": 1})"},
         "Invalid registration response."},
        {"share_key not a string", std::nullopt, ScriptedReply{200, R"({"share_key": 5})"},
         "Invalid registration response."},
        {"share-key not an object", std::nullopt, ScriptedReply{200, "[]"},
         "Invalid registration response."},
        {"share-key refused", std::nullopt, ScriptedReply{500, "{}"},
         "127.0.0.1 returned HTTP 500."},
        {"register without token", ScriptedReply{200, R"({"id": "x"})"}, std::nullopt,
         "Invalid registration response."},
        {"register token not a string", ScriptedReply{200, R"({"token": 12})"}, std::nullopt,
         "Invalid registration response."},
        {"register refused", ScriptedReply{403, "{}"}, std::nullopt,
         "127.0.0.1 returned HTTP 403."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccessBed bed;
        const Json stored = {{"token", "stored"}, {"share_key", "STORED"}};
        ASSERT_TRUE(save_credentials(bed.account_bin(), stored, bed.env.keys));
        const std::string before = orlavin::test::read_file(bed.account_bin());
        if (c.register_reply) {
            bed.service.reply(bed.path("register"), *c.register_reply);
        }
        if (c.share_reply) {
            bed.service.reply(bed.path("share-key"), *c.share_reply);
        }
        // A registration of a new device when "register" is scripted, else of the stored one.
        const Json start = c.register_reply ? Json() : stored;
        auto result = register_device(bed.env, start, bed.settings_folder, "pc");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(orlavin::test::read_file(bed.account_bin()), before);
        if (c.register_reply) {
            EXPECT_TRUE(bed.service.requests_to(bed.path("share-key")).empty());
        }
    }
}

TEST(Registration, StartsOneThreadAtATimeAndSendsTheOutcome) {
    AccessBed bed;
    bed.service.reply(bed.path("register"), {200, R"({"token": "t1"})", 300ms});
    bed.service.reply(bed.path("share-key"), {200, R"({"share_key": "K1"})"});

    start_device_registration(bed.access, "pc", true);
    EXPECT_TRUE(bed.busy);
    EXPECT_EQ(bed.message, "Generating device key\u2026");
    start_device_registration(bed.access, "pc", false); // refused: one is running

    auto outcome = bed.desktop->wait_device_key();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->credentials) << outcome->credentials.error();
    EXPECT_EQ(outcome->credentials->value("share_key", ""), "K1");
    EXPECT_TRUE(outcome->copy_key);
    EXPECT_TRUE(orlavin::test::wait_until([&] { return bed.desktop->repaints > 0; }));
    EXPECT_FALSE(bed.desktop->wait_device_key(300ms));
    EXPECT_EQ(bed.service.requests_to(bed.path("register")).size(), 1u);
    // The flag stays until the GUI applies the result.
    EXPECT_TRUE(bed.busy);
}

TEST(Registration, ApplyingTheOutcome) {
    struct Case {
        const char* name;
        platform::Result<Json> outcome;
        bool copy_key;
        std::string clipboard;
        std::string main_status;
        std::string message;
        bool session_started;
    };
    const Case cases[] = {
        {"copied", Json({{"token", "t"}, {"share_key", "KEY"}}), true, "KEY",
         "Remote Access enabled. Device key copied.", "", true},
        {"not asked to copy", Json({{"token", "t"}, {"share_key", "KEY"}}), false, "", "", "",
         true},
        {"copy without a share key", Json({{"token", "t"}}), true, "", "", "", true},
        {"failed, copy asked", platform::fail("boom."), true, "",
         "Could not enable Remote Access: boom.", "boom.", false},
        {"failed quietly", platform::fail("boom."), false, "", "", "boom.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccessBed bed;
        bed.busy = true;
        bed.message = "Generating device key\u2026";
        apply_device_key(bed.access, c.outcome, c.copy_key);
        EXPECT_FALSE(bed.busy);
        EXPECT_EQ(bed.desktop->clipboard, c.clipboard);
        EXPECT_EQ(bed.main_status, c.main_status);
        EXPECT_EQ(bed.message, c.message);
        EXPECT_EQ(bed.session != nullptr, c.session_started);
        if (c.outcome) {
            EXPECT_EQ(bed.credentials, *c.outcome);
            EXPECT_EQ(bed.session->token(), "t");
        } else {
            EXPECT_TRUE(bed.credentials.is_null());
        }
    }
}

TEST(Registration, ANewKeyKeepsARunningSession) {
    AccessBed bed;
    bed.credentials = {{"token", "t"}};
    start_remote_access(bed.access);
    ASSERT_TRUE(bed.session);
    RemoteSession* running = bed.session.get();
    apply_device_key(bed.access, Json({{"token", "t"}, {"share_key", "K"}}), false);
    EXPECT_EQ(bed.session.get(), running);
    EXPECT_FALSE(running->stopped());
}

TEST(DisableRemoteAccess, DeletesStopsAndUnlinksWithTheOldToken) {
    AccessBed bed;
    bed.service.always(bed.path("unlink"), {200, "{}"});
    bed.credentials = {{"token", "old-token"}, {"share_key", "K"}};
    ASSERT_TRUE(save_credentials(bed.account_bin(), bed.credentials, bed.env.keys));
    start_remote_access(bed.access);
    std::shared_ptr<RemoteSession> session = bed.session;
    ASSERT_TRUE(session);

    ASSERT_TRUE(disable_remote_access(bed.access));

    EXPECT_FALSE(std::filesystem::exists(bed.account_bin()));
    EXPECT_TRUE(session->stopped());
    EXPECT_FALSE(bed.session);
    EXPECT_TRUE(bed.credentials.is_null());
    EXPECT_EQ(bed.message, "Remote access disabled.");
    ASSERT_TRUE(bed.service.wait_for_requests(bed.path("unlink"), 1));
    auto unlink = bed.service.requests_to(bed.path("unlink"));
    EXPECT_EQ(unlink[0].header("Authorization").value_or(""), "Bearer old-token");
    EXPECT_EQ(Json::parse(unlink[0].body), Json::object());
    EXPECT_TRUE(session->wait_ended(10s));
}

TEST(DisableRemoteAccess, WithoutCredentialsNothingIsDeletedOrSent) {
    AccessBed bed;
    ASSERT_TRUE(disable_remote_access(bed.access));
    EXPECT_EQ(bed.message, "Remote access disabled.");
    std::this_thread::sleep_for(200ms); // an unlink thread, had one started, would have sent
    EXPECT_TRUE(bed.service.requests().empty());
}

TEST(DisableRemoteAccess, RefusedWhileRegisteringOrWhenTheFileCannotGo) {
    AccessBed bed;
    bed.credentials = {{"token", "t"}};
    bed.busy = true;
    auto refused = disable_remote_access(bed.access);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Wait for device registration to finish.");
    EXPECT_EQ(bed.credentials, Json({{"token", "t"}}));

    bed.busy = false;
    start_remote_access(bed.access);
    // account.bin as a folder with something in it cannot be removed.
    std::filesystem::create_directories(bed.account_bin() / "inside");
    auto failed = disable_remote_access(bed.access);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().find("(os error ") != std::string::npos) << failed.error();
    EXPECT_EQ(bed.credentials, Json({{"token", "t"}}));
    ASSERT_TRUE(bed.session);
    EXPECT_FALSE(bed.session->stopped());
}

TEST(CopyDeviceKey, CopiesTheKeyOrRegistersToCopyIt) {
    AccessBed bed;
    bed.credentials = {{"token", "t"}, {"share_key", "SHARE"}};
    copy_device_key(bed.access, "pc");
    EXPECT_EQ(bed.desktop->clipboard, "SHARE");
    EXPECT_EQ(bed.main_status, "Device key copied.");

    AccessBed fresh;
    fresh.service.reply(fresh.path("register"), {200, R"({"token": "n"})"});
    fresh.service.reply(fresh.path("share-key"), {200, R"({"share_key": "NEWKEY"})"});
    copy_device_key(fresh.access, "pc");
    EXPECT_EQ(fresh.main_status, "Enabling Remote Access\u2026");
    EXPECT_TRUE(fresh.busy);
    fresh.main_status.clear();
    copy_device_key(fresh.access, "pc"); // a registration runs: nothing more happens
    EXPECT_EQ(fresh.main_status, "");
    auto outcome = fresh.desktop->wait_device_key();
    ASSERT_TRUE(outcome && outcome->credentials);
    EXPECT_TRUE(outcome->copy_key);
    apply_device_key(fresh.access, std::move(outcome->credentials), outcome->copy_key);
    EXPECT_EQ(fresh.desktop->clipboard, "NEWKEY");
    EXPECT_EQ(fresh.main_status, "Remote Access enabled. Device key copied.");
}

TEST(RemoteStatusView, MessageSessionAndServiceHost) {
    AccessBed bed;
    RemoteStatusSnapshot idle = remote_status_snapshot(bed.access);
    EXPECT_EQ(idle.status, "Not connected to 127.0.0.1");
    EXPECT_FALSE(idle.connected);
    EXPECT_TRUE(idle.accounts.empty());

    bed.message = "Generating device key\u2026";
    EXPECT_EQ(remote_status_snapshot(bed.access).status, bed.message);

    bed.message.clear();
    bed.credentials = {{"token", "t"}};
    bed.service.reply(bed.path("connect"), {200, R"({"accounts": ["ann", "bo"]})"});
    start_remote_access(bed.access);
    ASSERT_TRUE(orlavin::test::wait_until(
        [&] { return remote_status_snapshot(bed.access).connected; }, 10s));
    RemoteStatusSnapshot live = remote_status_snapshot(bed.access);
    EXPECT_EQ(live.status, "Connected to 127.0.0.1");
    EXPECT_EQ(live.accounts, (std::vector<std::string>{"ann", "bo"}));
    bed.message = "Remote access disabled.";
    EXPECT_EQ(remote_status_snapshot(bed.access).status, "Remote access disabled.");
}

TEST(StartRemoteAccess, CredentialsWithoutATokenGiveTheMessage) {
    AccessBed bed;
    for (const Json& credentials : {Json(), Json({{"token", 5}}), Json({{"share_key", "k"}})}) {
        bed.credentials = credentials;
        start_remote_access(bed.access);
        EXPECT_EQ(bed.message, "Missing device token.");
        EXPECT_FALSE(bed.session);
    }
}

} // namespace
} // namespace orlavin::remote
