/*
 * Checks the parsing behind updates on plain strings, without network or files: version numbers,
 * the checksum listing, the first bytes of a package and the records of a package archive. Most
 * tests walk a table whose rows carry the input and the expected outcome, and print the row's name
 * or text when it fails. The accepted listing rows build on one another: a line must have the
 * right form, lines must agree about a version, and only then does the highest version count.
 */
#include <gtest/gtest.h>

#include "installers/installers.hpp"
#include "package_bytes.hpp"

using namespace orlavin::installers;

namespace {

// Sixty-four characters, the length of a SHA-256 digest in hexadecimal; the rows that use 63 are
// one short and must not count.
const std::string digest_a(64, 'a');
const std::string digest_b(64, 'b');

// Builds a line in the two-space form that sha256sum prints. With version 1.9.0 it is 64 + 2 + 23
// + 1 = 90 bytes long, which the offset in the invalid UTF-8 row relies on: 90 plus the three
// letters of "caf" gives 93.
std::string line(const std::string& digest, const std::string& version) {
    return digest + "  orlavin_" + version + "_amd64.deb\n";
}

} // namespace

// Leading zeros are dropped, so "01.008.7" equals 1.8.7. The largest part is 4294967295, and one
// more is refused rather than wrapped to 0. Signs, blanks, empty parts and a fourth part are
// refused too.
TEST(ParseVersion, AcceptsThreeUnsigned32BitNumbersOnly) {
    struct Case {
        const char* text;
        std::optional<Version> expected;
    } cases[] = {
        {"1.8.7", Version{1, 8, 7}},
        {"0.0.0", Version{0, 0, 0}},
        {"01.008.7", Version{1, 8, 7}},
        {"4294967295.0.1", Version{4294967295U, 0, 1}},
        {"4294967296.0.1", std::nullopt},
        {"1.8", std::nullopt},
        {"1.8.7.1", std::nullopt},
        {"1..7", std::nullopt},
        {".1.8", std::nullopt},
        {"1.8.", std::nullopt},
        {"1.8.x", std::nullopt},
        {"-1.8.7", std::nullopt},
        {"+1.8.7", std::nullopt},
        {" 1.8.7", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
    }
}

// Ties the parsed version, the project's version text and the package name together. The literals
// here have to be raised along with the project version.
TEST(ParseVersion, TheBuiltInVersionIsTheProjectVersion) {
    EXPECT_EQ(version_text(built_in_version), std::string(orlavin::platform::version_text));
    EXPECT_EQ(built_in_version, (Version{1, 8, 7}));
    EXPECT_EQ(package_file_name(built_in_version), "orlavin_1.8.7_amd64.deb");
}

// A version may appear twice only with the same digest and the same file name. "01.9.0" and
// "1.9.0" are one version with two names, so they clash, and a clash between old versions fails
// the whole listing even when a newer one is fine.
TEST(UpdateListing, Table) {
    const std::string upper(64, 'C');
    // A row has three possible outcomes: an error text, an update, or neither. The last means that
    // the listing was read but offers nothing newer than the version passed in.
    struct Case {
        const char* name;
        std::string listing;
        std::optional<UpdateInfo> update; // when the listing is read
        const char* error;                // else
    } cases[] = {
        {"empty", "", std::nullopt, "No valid Vesk installer in the update listing."},
        {"none valid",
         std::string(63, 'a') + "  orlavin_1.9.0_amd64.deb\n" + digest_a +
             "  Orlavin-Setup-1.9.0-x64.exe\n" + digest_a + "  orlavin_1.9_amd64.deb\n" + digest_a +
             " orlavin_1.9.0_amd64.deb extra\n" + std::string(63, 'a') +
             "g orlavin_1.9.0_amd64.deb\n",
         std::nullopt, "No valid Vesk installer in the update listing."},
        {"one valid, newer", line(digest_a, "1.9.0"),
         UpdateInfo{{1, 9, 0}, "orlavin_1.9.0_amd64.deb", digest_a}, nullptr},
        {"the same version is no update", line(digest_a, "1.8.7"), std::nullopt, nullptr},
        {"an older version is no update", line(digest_a, "1.8.6"), std::nullopt, nullptr},
        {"the highest of a higher and a lower",
         line(digest_a, "1.8.6") + line(digest_b, "2.0.1") + line(digest_a, "1.10.0"),
         UpdateInfo{{2, 0, 1}, "orlavin_2.0.1_amd64.deb", digest_b}, nullptr},
        {"numbers compare as numbers", line(digest_a, "1.10.0") + line(digest_b, "1.9.9"),
         UpdateInfo{{1, 10, 0}, "orlavin_1.10.0_amd64.deb", digest_a}, nullptr},
        {"one version, two digests", line(digest_a, "1.9.0") + line(digest_b, "1.9.0"),
         std::nullopt, "The update checksum listing is inconsistent."},
        {"one version, two names", line(digest_a, "1.9.0") + line(digest_a, "01.9.0"), std::nullopt,
         "The update checksum listing is inconsistent."},
        {"an older version with two digests still spoils the listing",
         line(digest_a, "1.0.0") + line(digest_b, "1.0.0") + line(digest_a, "2.0.0"), std::nullopt,
         "The update checksum listing is inconsistent."},
        {"the same line twice is consistent", line(digest_a, "1.9.0") + line(digest_a, "1.9.0"),
         UpdateInfo{{1, 9, 0}, "orlavin_1.9.0_amd64.deb", digest_a}, nullptr},
        {"upper-case digests are kept in lower case", line(upper, "1.9.0"),
         UpdateInfo{{1, 9, 0}, "orlavin_1.9.0_amd64.deb", std::string(64, 'c')}, nullptr},
        {"upper and lower case of one digest agree",
         line(upper, "1.9.0") + line(std::string(64, 'c'), "1.9.0"),
         UpdateInfo{{1, 9, 0}, "orlavin_1.9.0_amd64.deb", std::string(64, 'c')}, nullptr},
        {"byte-order mark and CRLF",
         "\xEF\xBB\xBF" + digest_a + " orlavin_1.9.0_amd64.deb\r\n" + digest_b +
             "\torlavin_1.9.1_amd64.deb\r\n",
         UpdateInfo{{1, 9, 1}, "orlavin_1.9.1_amd64.deb", digest_b}, nullptr},
        {"no line break at the end", digest_a + " orlavin_1.9.0_amd64.deb",
         UpdateInfo{{1, 9, 0}, "orlavin_1.9.0_amd64.deb", digest_a}, nullptr},
        {"other platforms' lines are skipped",
         digest_b + "  Orlavin-Setup-3.0.0-x64.exe\n" + line(digest_a, "1.9.0"),
         UpdateInfo{{1, 9, 0}, "orlavin_1.9.0_amd64.deb", digest_a}, nullptr},
        {"invalid UTF-8", line(digest_a, "1.9.0") + "caf\xC3(\n", std::nullopt,
         "The update listing is not UTF-8 text (invalid byte at offset 93)."},
    };
    for (const Case& c : cases) {
        // The running version is passed as a fixed 1.8.7, so this table does not change when the
        // project version does.
        auto read = read_update_listing(c.listing, Version{1, 8, 7});
        if (c.error != nullptr) {
            // ASSERT leaves the test here, so error() is only asked of a failed result.
            ASSERT_FALSE(read.ok()) << c.name;
            EXPECT_EQ(read.error(), c.error) << c.name;
        } else {
            ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
            EXPECT_EQ(*read, c.update) << c.name;
        }
    }
}

// The check needs the 8-byte magic and a whole 60-byte member header, 68 bytes in all, with the
// right name and end mark. Both "debian-binary" and the GNU form with a slash pass, while a longer
// name with the same beginning does not.
TEST(PackageForm, OnlyAnArArchiveWithDebianBinaryFirst) {
    using orlavin::test::ar_member;
    // The cut rows are taken from this valid package: 8 + 59 bytes stop one short of the first
    // header's end, and 8 + 58 bytes plus "xx" replace just its two closing bytes.
    const std::string good = orlavin::test::debian_package_bytes();
    struct Case {
        const char* name;
        std::string head;
        bool package;
    } cases[] = {
        {"a package", good, true},
        {"GNU ar name ending", "!<arch>\n" + ar_member("debian-binary/", "2.0\n"), true},
        {"only the magic", "!<arch>\n", false},
        {"an executable", "MZ\x90\x00" + std::string(100, '\0'), false},
        {"another first member", "!<arch>\n" + ar_member("control.tar.xz", "x"), false},
        {"a longer first name", "!<arch>\n" + ar_member("debian-binaryX", "2.0\n"), false},
        {"a header cut short", good.substr(0, 8 + 59), false},
        {"a broken header end", good.substr(0, 8 + 58) + "xx", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(looks_like_debian_package(c.head), c.package) << c.name;
    }
}

// The two records list their fields in opposite order and end their lines differently, so the
// digest has to be matched per record and not by whichever line came last. The file is found by
// the last part of its Filename path.
TEST(ArchiveDigest, TakesTheRecordOfTheDownloadedFile) {
    const std::string records =
        "Package: tcptraceroute\n"
        "Version: 1.5beta7+debian-4.2\n"
        "Filename: pool/main/t/tcptraceroute/tcptraceroute_1.5beta7+debian-4.2_amd64.deb\n"
        "SHA256: " +
        std::string(64, 'A') +
        "\n"
        "\n"
        "Package: tcptraceroute\n"
        "Version: 1.5beta7+debian-4.1\n"
        "SHA256: " +
        std::string(64, 'b') +
        "\r\n"
        "Filename: pool/main/t/tcptraceroute/tcptraceroute_1.5beta7+debian-4.1_amd64.deb\r\n";
    // The record holds the digest as capital A's; the answer is in lower case, ready to compare
    // with a computed one.
    EXPECT_EQ(archive_digest(records, "tcptraceroute_1.5beta7+debian-4.2_amd64.deb"),
              std::string(64, 'a'));
    EXPECT_EQ(archive_digest(records, "tcptraceroute_1.5beta7+debian-4.1_amd64.deb"),
              std::string(64, 'b'));
    EXPECT_EQ(archive_digest(records, "tcptraceroute_9_amd64.deb"), std::nullopt);
    // The file name matches here, but "short" is no digest of 64 hexadecimal digits, so there is
    // no answer rather than a bad one.
    EXPECT_EQ(archive_digest("Filename: pool/x_1_amd64.deb\nSHA256: short\n", "x_1_amd64.deb"),
              std::nullopt);
}
