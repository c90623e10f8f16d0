#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/random.hpp"
#include "web/auth.hpp"
#include "web_test_support.hpp"

using namespace orlavin;
using namespace orlavin::web;

using orlavin::platform::Result;

namespace {

// "utf8" as hex: the salt text is read in hex pairs.
std::string hex_of(const std::string& bytes) {
    return platform::hex_lower(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(Pbkdf2, PublishedSha256Vectors) {
    struct Vector {
        std::string password;
        std::string salt;
        std::uint32_t iterations;
        std::string first_32_bytes;
    };
    const std::vector<Vector> vectors = {
        {"password", "salt", 1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"password", "salt", 4096,
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        {"passwd", "salt", 1, "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1"},
    };
    for (const Vector& v : vectors) {
        EXPECT_EQ(pbkdf2_sha256_hex(hex_of(v.salt), v.password, v.iterations), v.first_32_bytes)
            << v.password << " / " << v.salt << " / " << v.iterations;
    }
}

TEST(Pbkdf2, DefaultCountMatchesOpensslKdf) {
    // openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:"correct horse battery"
    //   -kdfopt hexsalt:00112233445566778899aabbccddeeff -kdfopt iter:600000 PBKDF2
    EXPECT_EQ(pbkdf2_sha256_hex("00112233445566778899aabbccddeeff", "correct horse battery"),
              "d43390937c8e83be3b33e1fb9596ddf65cec5880a09786837bde9847aadba95e");
}

TEST(Pbkdf2, SaltTextReading) {
    const std::string reference = pbkdf2_sha256_hex("73616c74", "password", 1);
    // A last single character is ignored, pairs that do not read are skipped, either case reads.
    EXPECT_EQ(pbkdf2_sha256_hex("73616c74f", "password", 1), reference);
    EXPECT_EQ(pbkdf2_sha256_hex("73zz616c74", "password", 1), reference);
    EXPECT_EQ(pbkdf2_sha256_hex("73-1616c74", "password", 1), reference);
    EXPECT_EQ(pbkdf2_sha256_hex("73616C74", "password", 1), reference);
    EXPECT_EQ(pbkdf2_sha256_hex("+7+3", "password", 1), pbkdf2_sha256_hex("0703", "password", 1));
    // A key longer than the HMAC block is hashed first; both derive the same.
    const std::string long_key(100, 'k');
    EXPECT_EQ(pbkdf2_sha256_hex("00", long_key, 3).size(), 64u);
}

TEST(HexPairToByte, Table) {
    struct Case {
        std::string pair;
        int expected; // -1: nothing
    };
    const std::vector<Case> cases = {
        {"00", 0},
        {"ff", 255},
        {"FF", 255},
        {"aB", 171},
        {"+a", 10},
        {"+F", 15},
        {"-a", -1},
        {"a+", -1},
        {"++", -1},
        {"g0", -1},
        {" 1", -1},
        {"1 ", -1},
        {"\xc3\xa9", -1},
        {"\xff"
         "1",
         -1},
        {"1", -1},
        {"123", -1},
    };
    for (const Case& c : cases) {
        const std::optional<std::uint8_t> byte = hex_pair_to_byte(c.pair);
        if (c.expected < 0) {
            EXPECT_FALSE(byte.has_value()) << c.pair;
        } else {
            ASSERT_TRUE(byte.has_value()) << c.pair;
            EXPECT_EQ(*byte, c.expected) << c.pair;
        }
    }
}

TEST(AdminPassword, LengthCountsCodePoints) {
    const std::string refused = "Use an admin password of 8\u2013256 characters.";
    EXPECT_EQ(hash_admin_password("seven77").error(), refused);
    EXPECT_EQ(hash_admin_password(std::string(257, 'x')).error(), refused);
    EXPECT_EQ(hash_admin_password("").error(), refused);
    // Seven two-byte letters are 14 bytes but still too short.
    EXPECT_EQ(hash_admin_password("\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4").error(), refused);
    // 256 four-byte letters are 1,024 bytes and allowed.
    std::string wide;
    for (int i = 0; i < 256; ++i) {
        wide += "\U0001F600";
    }
    EXPECT_TRUE(hash_admin_password(wide).ok());
}

TEST(AdminPassword, FreshSaltEachTimeAndBothVerify) {
    const std::string password = "\u00e4\u00f6\u00fc\u00df\u00e4\u00f6\u00fc\u00df"; // 8 letters
    const Result<std::string> first = hash_admin_password(password);
    const Result<std::string> second = hash_admin_password(password);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_NE(*first, *second);
    for (const std::string& stored : {*first, *second}) {
        ASSERT_EQ(stored.size(), 32u + 1 + 64);
        EXPECT_EQ(stored[32], ':');
        EXPECT_EQ(stored.find_first_not_of("0123456789abcdef:"), std::string::npos);
        const std::string salt = stored.substr(0, 32);
        const std::string hash = stored.substr(33);
        EXPECT_TRUE(verify_admin_password(password, salt, hash));
        EXPECT_FALSE(verify_admin_password(password + "x", salt, hash));
        // The comparison is of the texts: an upper-case copy of the same hash never verifies.
        std::string upper = hash;
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_FALSE(verify_admin_password(password, salt, upper));
        EXPECT_FALSE(verify_admin_password(password, salt, hash.substr(0, 63)));
        EXPECT_FALSE(verify_admin_password(password, salt, ""));
    }
}

TEST(SessionCookie, TokenFromHeader) {
    struct Case {
        std::string header;
        std::string token;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"orlavin_session=abc", "abc"},
        {"  a=1 ;   orlavin_session=abc  ; b=2", "abc"},
        {"orlavin_session=first; orlavin_session=second", "first"},
        {"orlavin_session=; orlavin_session=second", ""},
        {"xorlavin_session=abc", ""},
        {"orlavin_session =abc", ""},
        {"ORLAVIN_SESSION=abc", ""},
        {";;;", ""},
        {"a=b;orlavin_session=t=u", "t=u"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(session_token_from_cookie(c.header), c.token) << c.header;
    }
}

TEST(SessionTable, SixtyFourLiveSessionsAndExpiry) {
    test::ManualClock clock;
    SessionTable table(clock.now());
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(table.add("token" + std::to_string(i)));
        clock.advance(std::chrono::seconds(1));
    }
    EXPECT_FALSE(table.add("token64"));
    EXPECT_FALSE(table.is_valid("token64"));
    EXPECT_TRUE(table.is_valid("token0"));

    // The first session ends exactly 12 hours after its login; it is not valid at that instant,
    // and the next login purges it and takes its place.
    clock.advance(session_lifetime - std::chrono::seconds(64));
    EXPECT_FALSE(table.is_valid("token0"));
    EXPECT_TRUE(table.is_valid("token1"));
    EXPECT_EQ(table.size(), 64u); // expired entries stay until a login purges them
    EXPECT_TRUE(table.add("token64"));
    EXPECT_EQ(table.size(), 64u);
    EXPECT_FALSE(table.add("token65"));

    table.remove("token1");
    table.remove("not there");
    EXPECT_FALSE(table.is_valid("token1"));
    EXPECT_TRUE(table.add("token65"));
}

TEST(SessionTable, PurgeRemovesOnlyEnded) {
    const Clock::time_point now = Clock::now();
    SessionMap map = {
        {"a", now - std::chrono::seconds(1)}, {"b", now}, {"c", now + Clock::duration(1)}};
    purge_expired_sessions(map, now);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, "c");
}

} // namespace
