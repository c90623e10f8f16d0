/*
 * These tests turn the application state into JSON text and save settings through a service state
 * that names the target folder. A successful save leaves one complete settings.json readable by
 * its owner only, and no temporary file beside it. Failed saves are provoked by putting a file
 * where a folder belongs, or the reverse, and are checked by their error text. The last test kills
 * a forked writer again and again and reads what it left behind.
 */
#include <csignal>
#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/desktop_app.hpp"
#include "app/settings_file.hpp"
#include "support/test_support.hpp"

using namespace orlavin;
using namespace orlavin::app;
using nlohmann::json;

namespace {

// Looks only at the folder itself, not below it. The folder must exist, since directory_iterator
// throws otherwise.
std::vector<std::string> temp_files_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".tmp")) {
            names.push_back(name);
        }
    }
    return names;
}

app::ServiceState service_in(const std::filesystem::path& folder) {
    app::ServiceState service;
    service.settings_folder = folder;
    return service;
}

} // namespace

TEST(SettingsFile, CompactSortedObjectOfTheApplicationState) {
    DesktopApp app;
    // The trailing blank must survive into the saved text.
    app.output_folder = "/home/u/Reports ";
    app.include_local_info = false;
    app.trace_all_ips = true;
    app.public_info = false; // never stored
    json web = app::default_web_settings();
    json startup = app::default_startup_settings();
    const std::string text = settings_text(settings_to_json(app, web, startup, false));
    // Comparing the whole text fixes key order and spacing as well as values, in the nested
    // objects too. include_nslookup is not set above, so its true is what an untouched DesktopApp
    // gives.
    EXPECT_EQ(text,
              "{\"check_updates\":false,\"include_local_info\":false,\"include_nslookup\":true,"
              "\"output_folder\":\"/home/u/Reports \",\"startup\":{\"start_hidden\":false,"
              "\"tray\":false,\"windows_startup\":false},\"trace_all_ips\":true,\"webserver\":{"
              "\"cert_file\":\"\",\"enabled\":false,\"force_https\":false,\"http_port\":7466,"
              "\"https\":true,\"https_port\":7467,\"key_file\":\"\",\"password_hash\":\"\","
              "\"require_login\":false,\"username\":\"admin\"}}");
}

TEST(SettingsFile, InvalidUtf8IsReplacedRatherThanLosingTheSave) {
    DesktopApp app;
    // The byte 0xFF never occurs in valid UTF-8. It has to come out as U+FFFD, the bytes EF BF BD;
    // the JSON library's default is to throw on such input.
    app.output_folder = "/r\xFF";
    const std::string text =
        settings_text(settings_to_json(app, json::object(), json::object(), true));
    EXPECT_NE(text.find("/r\xEF\xBF\xBD"), std::string::npos);
}

TEST(SettingsFile, SavedTwiceLeavesOneUserOnlyFileAndNoTemporaryFile) {
    test::TempDir dir;
    // Neither of the two folders exists yet, so the first save has to create both; the second save
    // then replaces an existing file.
    const auto folder = dir.path() / "deep" / "Orlavin";
    const auto service = service_in(folder);
    ASSERT_TRUE(save_settings(service, json{{"a", 1}}).ok());
    ASSERT_TRUE(save_settings(service, json{{"a", 2}}).ok());
    EXPECT_EQ(test::read_file(folder / "settings.json"), "{\"a\":2}");
    EXPECT_TRUE(temp_files_in(folder).empty());
    struct stat info {};
    ASSERT_EQ(stat((folder / "settings.json").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SettingsFile, AFolderInThePlaceOfTheFileFailsAtTheRename) {
    test::TempDir dir;
    // A file cannot be renamed over a directory, so the save gets as far as its last step and must
    // then remove its temporary file.
    std::filesystem::create_directories(dir.path() / "settings.json" / "inside");
    const auto service = service_in(dir.path());
    platform::Status saved = save_settings(service, json{{"a", 1}});
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error().starts_with("failed to persist temporary file: ")) << saved.error();
    EXPECT_TRUE(temp_files_in(dir.path()).empty());
}

TEST(SettingsFile, AnUncreatableFolderGivesTheSystemText) {
    test::TempDir dir;
    { std::ofstream blocker(dir.path() / "file"); }
    // The parent is a regular file, so creating the folder fails with ENOTDIR, which is 20 on
    // Linux.
    const auto service = service_in(dir.path() / "file" / "Orlavin");
    platform::Status saved = save_settings(service, json{{"a", 1}});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
}

TEST(SettingsFile, AppSettingsFailureGoesToStandardError) {
    test::TempDir dir;
    { std::ofstream blocker(dir.path() / "file"); }
    DesktopApp app;
    app.service.settings_folder = dir.path() / "file";
    // Capturing has to start before the save, as the message on standard error is the result being
    // checked.
    testing::internal::CaptureStderr();
    save_app_settings(app);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Could not save Vesk preview settings: Not a directory (os error 20)\n");
}

// A writer killed at any moment leaves the previous or the new settings.json, whole.
TEST(SettingsFile, SurvivesAWriterKilledAtRandomMoments) {
    test::TempDir dir;
    const auto folder = dir.path() / "Orlavin";
    const auto service = service_in(folder);
    // A first complete save, so that a child killed before finishing its own first one still
    // leaves a file to parse.
    ASSERT_TRUE(save_settings(service, json{{"generation", 0}, {"pad", ""}}).ok());
    // The fixed seed repeats the same sequence of delays on every run.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(0, 8'000);
    for (int round = 0; round < 200; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop, so it cannot run on into the rest of the test; only
        // the signal ends it.
        if (child == 0) {
            for (int generation = 1;; ++generation) {
                // The 64 KiB of padding lengthens each write, making it likelier that the kill
                // lands in the middle of one.
                const json settings{{"generation", generation},
                                    {"pad", std::string(64 * 1024, 'p')}};
                (void)save_settings(service, settings);
            }
        }
        usleep(static_cast<useconds_t>(delay_us(random)));
        // SIGKILL cannot be caught, so the writer gets no chance to clean up. Waiting for the
        // child ensures that nothing is still writing when the file is read.
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        const std::string text = test::read_file(folder / "settings.json");
        // With exceptions turned off, a cut-off text gives a discarded value, which the next check
        // reports with its round and size.
        const json parsed = json::parse(text, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << "round " << round << ": " << text.size() << " bytes";
        ASSERT_TRUE(parsed.contains("generation")) << "round " << round;
        const auto left = temp_files_in(folder);
        ASSERT_LE(left.size(), 1u) << "round " << round;
        // The one being written when the writer died is all that may stay behind.
        for (const auto& name : left) {
            // Cleared so that the next round starts from none; leftovers of two rounds would break
            // the limit of one.
            std::filesystem::remove(folder / name);
        }
    }
}
