/*
 * Sends requests through http_request and http_request_streaming to a FakeHttpsService on the
 * loopback address and compares status, headers, body, failure kind and error sentence with what
 * was scripted. Typically a test scripts a reply for a path, builds the request with request_to,
 * changes one setting and sends it. An answer counts as ok() whatever its status, so tests check
 * ok() first and the status after it. One test watches a separate process exit during a request,
 * and the last runs url_host on plain strings without a service.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "support/https_service.hpp"
#include "support/test_support.hpp"

namespace orlavin::platform {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpsService;
using test::ScriptedReply;

// Names the service's own CA file, without which the certificate check fails, and sets 5 s so that
// a hanging request ends as a failure instead of blocking the run. Tests override single fields of
// the returned request.
HttpRequest request_to(const FakeHttpsService& service, const std::string& path) {
    HttpRequest r;
    r.url = service.origin() + path;
    r.ca_bundle = service.ca_file().string();
    r.timeout = 5s;
    return r;
}

TEST(HttpClient, PostSendsMethodHeadersAndBodyAndReturnsTheAnswer) {
    FakeHttpsService service;
    service.reply("/api/x", {201, R"({"ok":true})"});
    HttpRequest r = request_to(service, "/api/x");
    r.method = "POST";
    r.headers = {{"X-Orlavin", "1"}, {"Content-Type", "application/json"}};
    r.body = R"({"a": 1})";

    HttpResponse response = http_request(r);

    ASSERT_TRUE(response.ok()) << response.error;
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, R"({"ok":true})");
    // The lower-case name shows that lookup ignores case. The reply scripts no content type, so
    // this is the service's default; value_or turns a missing header into a failed comparison.
    EXPECT_EQ(response.header("content-type").value_or(""), "application/json");
    auto seen = service.requests_to("/api/x");
    // Must stop the test on failure, because seen[0] is read below. A size of one also shows that
    // the POST was not sent twice.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, R"({"a": 1})");
    EXPECT_EQ(seen[0].header("x-orlavin").value_or(""), "1");
    // With an Expect header a client may hold the body back until an interim 100 answer comes,
    // which costs a wait on servers that send none.
    EXPECT_FALSE(seen[0].header("Expect").has_value());
}

TEST(HttpClient, StatusesOutsideTwoHundredAreAnswersNotFailures) {
    FakeHttpsService service;
    // After status and body come the delay before the answer and its content type.
    service.reply("/missing", {404, "not here", 0ms, "text/plain"});
    service.reply("/moved", {302, "", 0ms, "text/plain"});

    HttpResponse missing = http_request(request_to(service, "/missing"));
    ASSERT_TRUE(missing.ok()) << missing.error;
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "not here");

    // Redirects are not followed: the caller sees the 302 itself.
    HttpResponse moved = http_request(request_to(service, "/moved"));
    ASSERT_TRUE(moved.ok()) << moved.error;
    EXPECT_EQ(moved.status, 302);
}

TEST(HttpClient, BodyLimitHoldsAtExactlyTheLimitAndRefusesOneByteMore) {
    struct Case {
        std::size_t body_size;
        std::size_t limit;
        bool streaming;
        bool accepted;
    };
    // Rows sit on both sides of each limit: 1000 bytes of 1000 pass, 1001 fail. A limit of 0
    // allows no byte rather than meaning "no limit", so an empty body passes and a single byte is
    // refused. The streaming rows show that the limit bounds the whole body, not one chunk.
    const Case cases[] = {
        {1000, 1000, false, true},
        {1001, 1000, false, false},
        {0, 0, false, true},
        {1, 0, false, false},
        {2000000, 2000000, true, true},
        {2000001, 2000000, true, false},
        {300000, 2000000, false, true},
    };
    FakeHttpsService service;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.body_size) + " bytes, limit " + std::to_string(c.limit));
        service.reply("/body", {200, std::string(c.body_size, 'x'), 0ms, "text/plain"});
        HttpRequest r = request_to(service, "/body");
        r.max_body_bytes = c.limit;
        std::string streamed;
        HttpResponse response = c.streaming ? http_request_streaming(r,
                                                                     [&](std::string_view chunk) {
                                                                         streamed.append(chunk);
                                                                         return true;
                                                                     })
                                            : http_request(r);
        if (c.accepted) {
            ASSERT_TRUE(response.ok()) << response.error;
            // A streamed body reaches only the callback, so its size is taken from what the
            // callback gathered.
            EXPECT_EQ((c.streaming ? streamed : response.body).size(), c.body_size);
        } else {
            EXPECT_EQ(response.failure, HttpFailure::TooLarge);
            EXPECT_EQ(response.error, "The answer from 127.0.0.1 is larger than " +
                                          std::to_string(c.limit) + " bytes.");
            // A refused answer leaves no cut-off body that a caller could mistake for a whole one.
            // What a streaming callback received before the refusal is not checked.
            EXPECT_TRUE(response.body.empty());
        }
    }
}

// The 200 body goes to the callback, while the 410 body stays in response.body. A caller that
// writes chunks to a file thus does not get an error text in it, yet can still show that text.
TEST(HttpClient, StreamingHandsOverSuccessBodiesAndKeepsErrorBodies) {
    FakeHttpsService service;
    const std::string big(1 << 20, 'z');
    service.reply("/file", {200, big, 0ms, "application/octet-stream"});
    service.reply("/gone", {410, "gone", 0ms, "text/plain"});
    service.reply("/stop", {200, big, 0ms, "application/octet-stream"});

    std::string received;
    int chunks = 0;
    HttpResponse file = http_request_streaming(request_to(service, "/file"), [&](auto chunk) {
        received.append(chunk);
        ++chunks;
        return true;
    });
    ASSERT_TRUE(file.ok()) << file.error;
    EXPECT_EQ(received, big);
    // More than one call for the 1,048,576 bytes shows that the body is passed on in pieces, not
    // gathered and handed over once.
    EXPECT_GT(chunks, 1);
    EXPECT_TRUE(file.body.empty());

    bool called = false;
    HttpResponse gone = http_request_streaming(request_to(service, "/gone"), [&](auto) {
        called = true;
        return true;
    });
    ASSERT_TRUE(gone.ok()) << gone.error;
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(gone.body, "gone");
    EXPECT_FALSE(called);

    // Returning false ends the transfer. It has its own failure kind, so a caller can tell its own
    // stop from a network fault.
    HttpResponse stopped =
        http_request_streaming(request_to(service, "/stop"), [](auto) { return false; });
    EXPECT_EQ(stopped.failure, HttpFailure::Cancelled);
    EXPECT_EQ(stopped.error, "The transfer from 127.0.0.1 was stopped.");
}

TEST(HttpClient, TimeLimitEndsASlowAnswer) {
    FakeHttpsService service;
    service.reply("/slow", {200, "{}", 3000ms});
    HttpRequest r = request_to(service, "/slow");
    r.timeout = 300ms;
    // The steady clock is not moved by changes to the system time. The bound checked below, 2500
    // ms, leaves 2200 ms of slack over the 300 ms limit for a slow machine, yet stays under the
    // 3000 ms delay of the answer.
    const auto start = std::chrono::steady_clock::now();
    HttpResponse response = http_request(r);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(response.failure, HttpFailure::TimedOut);
    EXPECT_EQ(response.error, "The request to 127.0.0.1 timed out.");
    // The answer would have come after 3 s; the limit, not the answer, ended the request.
    EXPECT_LT(elapsed, 2500ms);
}

TEST(HttpClient, CertificatesAreVerifiedAndTheExtraBundleAddsToTheSystemStore) {
    FakeHttpsService service;
    service.always("/", {200, "{}"});
    struct Case {
        std::string ca_bundle;
        bool accepted;
    };
    // The unrelated CA file loads without trouble, so its row fails in verification; a bundle that
    // cannot be used gives other sentences, checked in the next test.
    const Case cases[] = {
        {service.ca_file().string(), true},
        {service.unrelated_ca_file().string(), false},
        {"", false}, // the system store alone does not know the test CA
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ca_bundle);
        HttpRequest r = request_to(service, "/");
        r.ca_bundle = c.ca_bundle;
        HttpResponse response = http_request(r);
        if (c.accepted) {
            EXPECT_TRUE(response.ok()) << response.error;
        } else {
            EXPECT_EQ(response.failure, HttpFailure::Transport);
            // Only the start is compared, because the reason after the colon may vary in wording.
            EXPECT_TRUE(response.error.starts_with("The certificate of 127.0.0.1 could not be "
                                                   "verified: "))
                << response.error;
            // The handshake failed before any HTTP answer, so there is no status to report.
            EXPECT_EQ(response.status, 0);
        }
    }
}

TEST(HttpClient, UnusableCaBundleIsNamedInTheError) {
    FakeHttpsService service;
    test::TempDir dir;
    const std::string missing = (dir.path() / "missing.pem").string();
    const std::string empty = (dir.path() / "empty.pem").string();
    FILE* f = std::fopen(empty.c_str(), "w");
    // Despite its name the file has content: it can be read but holds no PEM block, which sets
    // this error apart from that of the missing file.
    std::fputs("no certificate here\n", f);
    std::fclose(f);

    HttpRequest r = request_to(service, "/");
    r.ca_bundle = missing;
    EXPECT_EQ(http_request(r).error, "The CA bundle " + missing + " cannot be read.");
    r.ca_bundle = empty;
    EXPECT_EQ(http_request(r).error, "The CA bundle " + empty + " holds no PEM certificate.");
    // Neither bad bundle may be skipped over with the request sent regardless.
    EXPECT_TRUE(service.requests().empty());
}

TEST(HttpClient, UnreachableAndMalformedAddressesFailWithASentence) {
    HttpRequest r;
    // Nothing listens on this port, so the connection is refused at once and the test need not
    // wait for a time-out.
    r.url = "https://127.0.0.1:" + std::to_string(test::closed_local_port()) + "/";
    HttpResponse refused = http_request(r);
    EXPECT_EQ(refused.failure, HttpFailure::Transport);
    // 111 is ECONNREFUSED on Linux; the number differs on some other systems.
    EXPECT_EQ(refused.error, "Could not connect to 127.0.0.1: Connection refused (os error 111).");

    // The last two are well-formed URLs with other schemes. They must fail too: a client that
    // accepted file URLs would return a local file as if it were an answer.
    for (const char* url : {"not a url", "ftp://127.0.0.1/file", "file:///etc/passwd"}) {
        SCOPED_TRACE(url);
        r.url = url;
        HttpResponse bad = http_request(r);
        EXPECT_EQ(bad.failure, HttpFailure::Transport);
        EXPECT_FALSE(bad.error.empty());
    }
}

// The program may return from main while a job thread is inside a request; the exit must not
// tear the TLS library down under that thread. Each round starts a fresh process.
TEST(HttpClient, ReturningFromMainDuringARequestExitsCleanly) {
    FakeHttpsService service;
    service.always("/", {200, "{}"});
    // Where the exit falls within a request depends on timing, so one good round would prove
    // little.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // The helper takes the URL and then the CA file, and returns 2 for any other argument
        // count. It returns 0 after its first answer, while its detached thread goes on sending
        // requests.
        auto child = Process::start(ORLAVIN_REQUEST_AT_EXIT,
                                    {service.origin() + "/", service.ca_file().string()});
        ASSERT_TRUE(child.ok()) << child.error();
        const Result<unsigned> status = child->wait();
        ASSERT_TRUE(status.ok()) << status.error();
        // A child killed by SIGSEGV, signal 11, would give 139 here.
        EXPECT_EQ(*status, 0u) << "128 + the signal that ended it";
    }
}

TEST(HttpClient, UrlHostTable) {
    struct Case {
        const char* url;
        const char* host;
    };
    // User info, port, path and query are all cut off, the query even without a slash before it.
    // The brackets of an IPv6 host go too, and its inner colons must not be taken for the start of
    // a port. Text without a scheme or host gives an empty string.
    const Case cases[] = {
        {"https://account.example.com", "account.example.com"},
        {"https://account.example.com:8443/api", "account.example.com"},
        {"http://user:pw@host.example/x", "host.example"},
        {"https://[::1]:7467/", "::1"},
        {"https://127.0.0.1:1234?x=1", "127.0.0.1"},
        {"no scheme", ""},
        {"https://", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(url_host(c.url), c.host) << c.url;
    }
}

} // namespace
} // namespace orlavin::platform
