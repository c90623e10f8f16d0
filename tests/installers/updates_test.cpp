/*
 * Runs the update check and the installer download against a local HTTPS service with scripted
 * replies. Each test sets the reply first and then makes a blocking call, so the result can be
 * examined straight away. The download tests share a fixture that holds the service, the
 * environment and a target folder, and they check the returned result as well as what is left in
 * that folder. Expected digests are computed here with OpenSSL, apart from the code under test.
 */
#include <algorithm>
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "installer_helpers.hpp"
#include "installers/installers.hpp"
#include "package_bytes.hpp"
#include "support/https_service.hpp"
#include "support/test_support.hpp"

using namespace orlavin::installers;
using namespace std::chrono_literals;
using orlavin::test::environment_for;
using orlavin::test::FakeHttpsService;
using orlavin::test::folder_entries;
using orlavin::test::ScriptedReply;
using orlavin::test::TempDir;

namespace {

const std::string digest_a(64, 'a');

// Hashes in one call and writes two lower-case digits per byte, so SHA-256's 32 bytes give 64
// characters.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        static constexpr char digits[] = "0123456789abcdef";
        // The high half comes first: a byte of 0xAF becomes "af". The bytes are unsigned, so the
        // shift yields 0 to 15 and stays inside the digit table.
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0xF];
    }
    return text;
}

ScriptedReply text_reply(std::string body, int status = 200) {
    return {status, std::move(body), 0ms, "text/plain"};
}

} // namespace

TEST(CheckForUpdate, AgainstTheAccountService) {
    const std::string newer = digest_a + "  orlavin_1.9.0_amd64.deb\n";
    // A listing of exactly the limit whose last line counts, and one byte more.
    std::string full = newer;
    // Leaves room for the closing line. `newer` has 90 bytes, 91 with the line break before it, so
    // at a limit of 16,384 the text is padded with blanks to 16,293 bytes and the last 91 bring it
    // to the limit exactly. The same entry then stands at both ends, which counts as consistent.
    full.resize(listing_limit - std::string("\n" + newer).size(), ' ');
    full += "\n" + newer;
    ASSERT_EQ(full.size(), listing_limit);
    const UpdateInfo update{{1, 9, 0}, "orlavin_1.9.0_amd64.deb", digest_a};
    // These rows compare with the built-in version, 1.8.7, because check_for_update is given no
    // version. Once the project reaches 1.9.0, the rows that expect an update need a higher
    // number. In the invalid UTF-8 row the bad byte follows the 90 bytes of `newer`, hence offset
    // 90.
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::optional<UpdateInfo> update;
        const char* error;
    } cases[] = {
        {"no valid line", text_reply("nothing here\n"), std::nullopt,
         "No valid Vesk installer in the update listing."},
        {"one newer version", text_reply(newer), update, nullptr},
        {"only the running version", text_reply(digest_a + "  orlavin_1.8.7_amd64.deb\n"),
         std::nullopt, nullptr},
        {"a higher and a lower", text_reply(digest_a + "  orlavin_1.8.0_amd64.deb\r\n" + newer),
         update, nullptr},
        {"one version with two digests",
         text_reply(newer + std::string(64, 'b') + "  orlavin_1.9.0_amd64.deb\n"), std::nullopt,
         "The update checksum listing is inconsistent."},
        {"upper-case digest", text_reply(std::string(64, 'A') + "  orlavin_1.9.0_amd64.deb\n"),
         update, nullptr},
        {"BOM and CRLF", text_reply("\xEF\xBB\xBF" + digest_a + "  orlavin_1.9.0_amd64.deb\r\n"),
         update, nullptr},
        {"16,384 bytes", text_reply(full), update, nullptr},
        {"16,385 bytes", text_reply(full + " "), std::nullopt, "Update listing is too large."},
        {"invalid UTF-8", text_reply(newer + "\xFF\n"), std::nullopt,
         "The update listing is not UTF-8 text (invalid byte at offset 90)."},
        {"404", text_reply("missing", 404), std::nullopt, "Vesk update feed is unavailable."},
        {"500 with a large body", text_reply(full + full, 500), std::nullopt,
         "Vesk update feed is unavailable."},
    };
    // The status counts before the size: the 500 reply carries twice the limit and is still
    // reported as unavailable, not as too large.
    for (const Case& c : cases) {
        // A new service for each row starts the request count at zero.
        FakeHttpsService service;
        service.reply("/downloads/SHA256.txt", c.reply);
        const auto checked = check_for_update(environment_for(service));
        if (c.error != nullptr) {
            ASSERT_FALSE(checked.ok()) << c.name;
            EXPECT_EQ(checked.error(), c.error) << c.name;
        } else {
            ASSERT_TRUE(checked.ok()) << c.name << ": " << checked.error();
            EXPECT_EQ(*checked, c.update) << c.name;
        }
        // One request even for the failing rows, so the check does not retry by itself.
        EXPECT_EQ(service.requests_to("/downloads/SHA256.txt").size(), 1u) << c.name;
    }
}

TEST(CheckForUpdate, ASlowServiceRunsIntoTheTimeLimit) {
    FakeHttpsService service;
    ScriptedReply slow = text_reply(digest_a + "  orlavin_1.9.0_amd64.deb\n");
    // Ten times the limit set below, so a slow test machine does not blur the outcome. The listing
    // itself is valid, so only the delay can make this check fail.
    slow.delay = 3s;
    service.reply("/downloads/SHA256.txt", slow);
    Environment env = environment_for(service);
    env.listing_time_limit = 300ms;
    const auto checked = check_for_update(env);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), "Vesk update feed is unavailable.");
}

TEST(CheckForUpdate, NoServiceIsUnavailableToo) {
    Environment env;
    // Port 1 on the loopback address normally has no listener, so the connection fails at once and
    // without leaving the machine.
    env.account_origin = "https://127.0.0.1:1";
    const auto checked = check_for_update(env);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), "Vesk update feed is unavailable.");
}

// GoogleTest builds a new fixture for each test, so replies and stored files do not carry over
// from one test to the next. They do carry over between the rows of a loop inside one test.
class DownloadInstaller : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = environment_for(service_);
        // Only the path is formed here. Neither folder is created, so the download has to make
        // both levels itself.
        folder_ = dir_.path() / "settings" / "installers";
    }

    // Scripts a reply for the package and returns the matching listing entry. The digest is that
    // of the full `bytes`, so an uncut reply passes the checksum test.
    UpdateInfo serve(const std::string& bytes, std::optional<std::size_t> cut_after = {}) {
        UpdateInfo info{{1, 9, 0}, "orlavin_1.9.0_amd64.deb", sha256_hex(bytes)};
        ScriptedReply reply{200, bytes, 0ms, "application/vnd.debian.binary-package"};
        reply.cut_after = cut_after;
        service_.reply("/downloads/" + info.file_name, reply);
        return info;
    }

    FakeHttpsService service_;
    TempDir dir_;
    Environment env_;
    std::filesystem::path folder_;
};

TEST_F(DownloadInstaller, AGoodPackageIsStoredUnderItsName) {
    // Over 64 KiB and not a whole number of blocks, so the last block is a part one.
    const std::string bytes = orlavin::test::debian_package_bytes(200000, 'p');
    const UpdateInfo info = serve(bytes);
    const auto stored = download_installer(env_, true, info, folder_);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(*stored, folder_ / "orlavin_1.9.0_amd64.deb");
    EXPECT_EQ(orlavin::test::read_file(*stored), bytes);
    // The listing includes ".tmp" names, so a single entry shows that no temporary file stayed
    // behind.
    EXPECT_EQ(folder_entries(folder_), std::vector<std::string>{"orlavin_1.9.0_amd64.deb"});
}

TEST_F(DownloadInstaller, ReplacesAnOlderDownloadOfTheSameName) {
    std::filesystem::create_directories(folder_);
    // The unnamed stream closes at the end of this statement, so "old" is on disk before the
    // download starts. The folder must exist by then, since a stream does not create one.
    std::ofstream(folder_ / "orlavin_1.9.0_amd64.deb") << "old";
    const std::string bytes = orlavin::test::debian_package_bytes(10);
    // serve() runs while the arguments are evaluated, so the reply is in place before the request
    // goes out.
    ASSERT_TRUE(download_installer(env_, true, serve(bytes), folder_).ok());
    EXPECT_EQ(orlavin::test::read_file(folder_ / "orlavin_1.9.0_amd64.deb"), bytes);
}

TEST_F(DownloadInstaller, EveryFailureLeavesNoTemporaryFile) {
    const std::string good = orlavin::test::debian_package_bytes(150000);
    // Each row breaks one thing only. The 404 row, for example, serves a good package with its
    // true digest, so the status alone can cause the failure, and the "MZ" row has a matching
    // digest, so only the package form is wrong.
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::size_t> cut_after;
        std::string digest; // empty: the digest of the bytes
        int status;
        const char* error;
    } cases[] = {
        {"wrong digest",
         good,
         {},
         std::string(64, 'e'),
         200,
         "Installer checksum verification failed."},
        {"no package header",
         "MZ" + good.substr(2),
         {},
         "",
         200,
         "The installer is not a Debian package."},
        {"empty body", "", {}, "", 200, "The installer is not a Debian package."},
        {"stops half-way", good, good.size() / 2, "", 200,
         "The official download did not return an installer."},
        {"404", good, {}, "", 404, "The official download did not return an installer."},
    };
    for (const Case& c : cases) {
        UpdateInfo info{{1, 9, 0},
                        "orlavin_1.9.0_amd64.deb",
                        c.digest.empty() ? sha256_hex(c.bytes) : c.digest};
        ScriptedReply reply{c.status, c.bytes, 0ms, "application/octet-stream"};
        reply.cut_after = c.cut_after;
        service_.reply("/downloads/" + info.file_name, reply);
        const auto stored = download_installer(env_, true, info, folder_);
        ASSERT_FALSE(stored.ok()) << c.name;
        EXPECT_EQ(stored.error(), c.error) << c.name;
        // An empty list also results when the folder was never created, so this says nothing about
        // the folder itself. The rows share the folder, so a leftover from an earlier row would
        // show up here too.
        EXPECT_EQ(folder_entries(folder_), std::vector<std::string>{}) << c.name;
    }
}

TEST_F(DownloadInstaller, TheLimitCountsEveryByte) {
    const std::string bytes = orlavin::test::debian_package_bytes(70000);
    const std::string url = service_.origin() + "/downloads/x.deb";
    // The package has 70,132 bytes, so the limits are 70,132, which just fits, and 70,131, which
    // is one byte short. The order matters: the first pass stores the file that the second one
    // expects to find.
    for (const std::uint64_t limit :
         {std::uint64_t{bytes.size()}, std::uint64_t{bytes.size() - 1}}) {
        service_.reply("/downloads/x.deb", {200, bytes, 0ms, "application/octet-stream"});
        const auto stored =
            download_verified(env_, url, "x.deb", limit, sha256_hex(bytes), folder_);
        if (limit == bytes.size()) {
            EXPECT_TRUE(stored.ok()) << stored.error();
        } else {
            ASSERT_FALSE(stored.ok());
            EXPECT_EQ(stored.error(), "Installer exceeds the download limit.");
            // The file is the one from the first pass. The refused download neither removed it nor
            // added a temporary file.
            EXPECT_EQ(folder_entries(folder_), std::vector<std::string>{"x.deb"});
        }
    }
    // Pins the limit for updates at 256 MiB, or 268,435,456 bytes.
    EXPECT_EQ(update_limit, 256u * 1024 * 1024);
}

TEST_F(DownloadInstaller, ASlowDownloadRunsIntoTheTimeLimit) {
    ScriptedReply slow{200, orlavin::test::debian_package_bytes(10), 3s, "application/x"};
    service_.reply("/downloads/orlavin_1.9.0_amd64.deb", slow);
    env_.download_time_limit = 300ms;
    // This digest does not match the served bytes, so a reply that arrived in time would end in
    // the checksum error and not in the one expected below.
    const UpdateInfo info{{1, 9, 0}, "orlavin_1.9.0_amd64.deb", digest_a};
    const auto stored = download_installer(env_, true, info, folder_);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error(), "The official download did not return an installer.");
    EXPECT_EQ(folder_entries(folder_), std::vector<std::string>{});
}
