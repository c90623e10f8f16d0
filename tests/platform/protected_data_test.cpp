#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/protected_data.hpp"
#include "support/test_support.hpp"

namespace orlavin::platform {
namespace {

class ProtectedData : public ::testing::Test {
protected:
    void SetUp() override {
        write(dir_.path() / "machine-id", "0123456789abcdef0123456789abcdef\n");
        write(dir_.path() / "other-machine-id", "fedcba9876543210fedcba9876543210\n");
        keys_.secret_file = dir_.path() / "state" / "orlavin" / "account-key";
        keys_.machine_id_file = dir_.path() / "machine-id";
        keys_.uid = 1000;
    }

    static void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    test::TempDir dir_;
    ProtectionKeys keys_;
};

TEST_F(ProtectedData, RoundTripMakesAPrivateSecretOnce) {
    const std::string plain = std::string("{\"token\":\"t\"}") + std::string(1, '\0') + "\xff";
    auto sealed = protect_data(plain, keys_);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->find("token"), std::string::npos);
    auto opened = unprotect_data(*sealed, keys_);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, plain);

    struct stat st {};
    ASSERT_EQ(stat(keys_.secret_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(stat(keys_.secret_file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second protection reuses the secret: the first text still opens.
    const std::string secret = test::read_file(keys_.secret_file);
    auto again = protect_data("other", keys_);
    ASSERT_TRUE(again);
    EXPECT_EQ(test::read_file(keys_.secret_file), secret);
    EXPECT_NE(*again, *sealed);
    EXPECT_TRUE(unprotect_data(*sealed, keys_));
}

TEST_F(ProtectedData, AnotherUserMachineOrSecretCannotOpen) {
    auto sealed = protect_data("credentials", keys_);
    ASSERT_TRUE(sealed);

    ProtectionKeys other_uid = keys_;
    other_uid.uid = 1001;
    ProtectionKeys other_machine = keys_;
    other_machine.machine_id_file = dir_.path() / "other-machine-id";
    ProtectionKeys other_secret = keys_;
    other_secret.secret_file = dir_.path() / "other-user" / "account-key";
    ASSERT_TRUE(protect_data("x", other_secret)); // that user has a secret of their own

    for (const ProtectionKeys* keys : {&other_uid, &other_machine, &other_secret}) {
        auto opened = unprotect_data(*sealed, *keys);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "The protected data was made by another user or on another "
                                  "computer, or it is damaged.");
    }
}

TEST_F(ProtectedData, DamagedOrForeignDataFailsWithoutCreatingASecret) {
    auto sealed = protect_data("credentials", keys_);
    ASSERT_TRUE(sealed);
    std::string flipped = *sealed;
    flipped[flipped.size() / 2] ^= 0x01;
    std::string truncated = sealed->substr(0, sealed->size() - 1);
    for (const std::string& bad : {flipped, truncated}) {
        EXPECT_FALSE(unprotect_data(bad, keys_));
    }
    for (const std::string& bad : {std::string(), std::string("ORLVPD01"),
                                   std::string("plain json {}"), std::string(100, 'A')}) {
        auto opened = unprotect_data(bad, keys_);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "The protected data is not in a known format.");
    }

    // Opening never makes a secret: without one there is nothing this user protected.
    ProtectionKeys fresh = keys_;
    fresh.secret_file = dir_.path() / "nobody" / "account-key";
    auto opened = unprotect_data(*sealed, fresh);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(),
              "No key file " + fresh.secret_file.string() + " exists for this user.");
    EXPECT_FALSE(std::filesystem::exists(fresh.secret_file));
}

TEST_F(ProtectedData, MissingMachineIdAndDamagedSecretAreReported) {
    ProtectionKeys no_machine = keys_;
    no_machine.machine_id_file = dir_.path() / "absent";
    auto sealed = protect_data("x", no_machine);
    ASSERT_FALSE(sealed);
    EXPECT_TRUE(sealed.error().starts_with("The machine id cannot be read: ")) << sealed.error();

    std::filesystem::create_directories(keys_.secret_file.parent_path());
    write(keys_.secret_file, "short");
    auto opened = unprotect_data(std::string("ORLVPD01") + std::string(40, 'x'), keys_);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "The key file " + keys_.secret_file.string() + " is damaged.");
    // A damaged secret protects nothing that could still be opened, so protecting replaces it.
    auto resealed = protect_data("x", keys_);
    ASSERT_TRUE(resealed) << resealed.error();
    EXPECT_EQ(std::filesystem::file_size(keys_.secret_file), 32u);
    EXPECT_TRUE(unprotect_data(*resealed, keys_));
}

} // namespace
} // namespace orlavin::platform
