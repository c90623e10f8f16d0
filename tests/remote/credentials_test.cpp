#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "remote/credentials.hpp"
#include "remote_fixture.hpp"

namespace orlavin::remote {
namespace {

struct CredentialsFiles : ::testing::Test {
    orlavin::test::TempDir dir;
    platform::ProtectionKeys keys;
    std::filesystem::path file;

    CredentialsFiles() {
        std::ofstream(dir.path() / "machine-id") << "11112222333344445555666677778888\n";
        std::ofstream(dir.path() / "machine-id-2") << "99990000aaaabbbbccccddddeeeeffff\n";
        keys.secret_file = dir.path() / "state" / "account-key";
        keys.machine_id_file = dir.path() / "machine-id";
        keys.uid = 1000;
        file = dir.path() / "settings" / "Orlavin" / "account.bin";
    }
};

TEST_F(CredentialsFiles, RoundTripWritesCompactSortedProtectedJson) {
    const Json credentials = {{"token", "secret-token"}, {"share_key", "KEY"}, {"extra", {1, 2}}};
    ASSERT_TRUE(save_credentials(file, credentials, keys)); // the folders are made as needed

    const std::string bytes = orlavin::test::read_file(file);
    EXPECT_EQ(bytes.find("secret-token"), std::string::npos);
    auto plain = protect_transform(bytes, true, keys);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, R"({"extra":[1,2],"share_key":"KEY","token":"secret-token"})");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    auto loaded = load_credentials(file, keys);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, credentials);
    // No temporary file is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(file.parent_path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(CredentialsFiles, AnotherUserOrMachineOrADamagedFileStartsUnregistered) {
    ASSERT_TRUE(save_credentials(file, {{"token", "t"}}, keys));
    platform::ProtectionKeys other_uid = keys;
    other_uid.uid = 1001;
    platform::ProtectionKeys other_machine = keys;
    other_machine.machine_id_file = dir.path() / "machine-id-2";
    for (const auto* k : {&other_uid, &other_machine}) {
        EXPECT_FALSE(load_credentials(file, *k));
    }

    RemoteEnvironment env;
    env.keys = other_uid;
    EXPECT_TRUE(load_device_credentials(env, file.parent_path()).is_null());
    env.keys = keys;
    EXPECT_EQ(load_device_credentials(env, file.parent_path()), Json({{"token", "t"}}));

    std::string bytes = orlavin::test::read_file(file);
    bytes[bytes.size() - 3] ^= 0x40;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_FALSE(load_credentials(file, keys));
    EXPECT_TRUE(load_device_credentials(env, file.parent_path()).is_null());

    std::filesystem::remove(file);
    EXPECT_FALSE(load_credentials(file, keys));
    EXPECT_TRUE(load_device_credentials(env, file.parent_path()).is_null());
}

TEST_F(CredentialsFiles, ProtectedTextThatIsNotJsonIsAParseErrorWithItsPlace) {
    std::filesystem::create_directories(file.parent_path());
    auto sealed = protect_transform("{\"token\":\n  nope}", false, keys);
    ASSERT_TRUE(sealed);
    std::ofstream(file, std::ios::binary) << *sealed;
    auto loaded = load_credentials(file, keys);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().ends_with(" at line 2 column 4")) << loaded.error();
}

TEST_F(CredentialsFiles, AFailedSaveKeepsTheOldFile) {
    ASSERT_TRUE(save_credentials(file, {{"token", "old"}}, keys));
    const std::string before = orlavin::test::read_file(file);

    platform::ProtectionKeys broken = keys;
    broken.machine_id_file = dir.path() / "no-such-machine-id";
    EXPECT_FALSE(save_credentials(file, {{"token", "new"}}, broken));
    EXPECT_EQ(orlavin::test::read_file(file), before);

    auto relative = save_credentials("account.bin", {{"token", "x"}}, keys);
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), "Invalid credentials path.");
    EXPECT_FALSE(std::filesystem::exists("account.bin"));
}

// A save killed at any moment leaves the old file or the new one, each whole.
TEST_F(CredentialsFiles, KillDuringSaveLeavesTheOldOrTheNewFileWhole) {
    const Json first = {{"token", "first"}, {"share_key", std::string(5000, 'a')}};
    const Json second = {{"token", "second"}, {"share_key", std::string(7000, 'b')}};
    ASSERT_TRUE(save_credentials(file, first, keys));
    int seen_second = 0;
    for (int round = 0; round < 25; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                (void)save_credentials(file, i % 2 == 0 ? second : first, keys);
            }
        }
        // From well inside the first save to some dozens of saves later, even on a busy machine.
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 100 * round * round));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        auto loaded = load_credentials(file, keys);
        ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error();
        ASSERT_TRUE(*loaded == first || *loaded == second) << "round " << round;
        seen_second += *loaded == second ? 1 : 0;
    }
    // The child did get to replace the file, so the kills landed among the saves.
    EXPECT_GT(seen_second, 0);
}

} // namespace
} // namespace orlavin::remote
