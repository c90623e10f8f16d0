/*
 * Checks fetching the tcptraceroute package and handing it to the system installer, with shell
 * scripts in place of apt-get, apt-cache and pkexec. The fixture prepares a source package, points
 * env_ at the scripts and lets them log their calls in a temporary folder. Order matters in the
 * download tests: the source must be written before its digest is taken, and that digest goes into
 * the fake apt-cache before download_installer runs. Most tests then look at what is left in the
 * installers folder as well as at the result.
 */
#include <algorithm>
#include <cctype>
#include <fstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "installer_helpers.hpp"
#include "installers/installers.hpp"
#include "package_bytes.hpp"
#include "support/test_support.hpp"

using namespace orlavin::installers;
using orlavin::test::TempDir;
using orlavin::test::write_script;

namespace {

// The fake apt-get gives this name to its copy and the fake apt-cache lists it, so the file and
// its digest entry belong together.
constexpr const char* package_name = "tcptraceroute_1.5beta7+debian-4.2_amd64.deb";

// A folder with a prepared package file, fake apt-get and apt-cache that record their calls,
// and an installers folder that must hold nothing but a verified package at the end.
class CaptureTool : public ::testing::Test {
protected:
    void SetUp() override {
        env_.tools = orlavin::test::refusing_tools(dir_.path());
        source_ = dir_.path() / "archive.deb";
        write_source(orlavin::test::debian_package_bytes(3000));
        record_ = dir_.path() / "calls";
        // Only the path is set. The folder does not exist yet, so a first download has to create
        // it with its parent.
        folder_ = dir_.path() / "settings" / "installers";
    }

    void write_source(const std::string& bytes) {
        std::ofstream(source_, std::ios::binary) << bytes;
    }

    // apt-get that copies the prepared package into the folder it runs in.
    void fake_apt_get(const std::string& extra = "") {
        // The call is logged first, then `extra` runs, then the copy is made, so an `exit` in
        // `extra` leaves a logged call and no package. The log names the parent of the working
        // folder, which shows where apt-get was started.
        env_.tools.apt_get =
            write_script(dir_.path(), "apt-get",
                         "echo \"apt-get $* in $(basename \"$(dirname \"$PWD\")\")\" >> '" +
                             record_.string() + "'\n" + extra + "cp '" + source_.string() + "' '" +
                             package_name + "'\n")
                .string();
    }

    // apt-cache that lists two versions, the downloaded one with `digest`.
    void fake_apt_cache(const std::string& digest) {
        // The older entry comes first and carries a digest of zeros, so taking the first record
        // instead of the one for the downloaded file would fail the check. The quoted END keeps
        // the shell from expanding the listing.
        env_.tools.apt_cache = write_script(dir_.path(), "apt-cache",
                                            "echo \"apt-cache $*\" >> '" + record_.string() +
                                                "'\n"
                                                "cat <<'END'\n"
                                                "Package: tcptraceroute\n"
                                                "Version: 1.5beta7+debian-4.1\n"
                                                "Filename: pool/main/t/tcptraceroute/"
                                                "tcptraceroute_1.5beta7+debian-4.1_amd64.deb\n"
                                                "SHA256: " +
                                                std::string(64, '0') +
                                                "\n\n"
                                                "Package: tcptraceroute\n"
                                                "Version: 1.5beta7+debian-4.2\n"
                                                "Filename: pool/main/t/tcptraceroute/" +
                                                package_name + "\nSHA256: " + digest + "\nEND\n")
                                   .string();
    }

    std::string source_digest() {
        // The digest of the prepared file, as sha256sum gives it.
        const std::filesystem::path out = dir_.path() / "sum";
        // Uses the system's sha256sum, so the expected value does not come from the code under
        // test. The first 64 characters of its output are the hex digest.
        const std::string command = "sha256sum '" + source_.string() + "' > '" + out.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return orlavin::test::read_file(out).substr(0, 64);
    }

    TempDir dir_;
    Environment env_;
    std::filesystem::path source_;
    std::filesystem::path record_;
    std::filesystem::path folder_;
};

} // namespace

TEST_F(CaptureTool, DownloadsChecksTheArchiveDigestAndKeepsThePackage) {
    fake_apt_get();
    fake_apt_cache(source_digest());
    auto stored = download_installer(env_, false, std::nullopt, folder_);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(*stored, folder_ / package_name);
    EXPECT_EQ(orlavin::test::read_file(*stored), orlavin::test::read_file(source_));
    // Only the package may remain; the temporary folder that apt-get ran in must be gone.
    EXPECT_EQ(orlavin::test::folder_entries(folder_), std::vector<std::string>{package_name});
    // apt-get ran inside a temporary folder of the installers folder.
    EXPECT_EQ(orlavin::test::records(record_),
              "apt-get download tcptraceroute in installers\napt-cache show tcptraceroute\n");
}

TEST_F(CaptureTool, WhatAKilledFetchLeftIsRemovedAndNothingElse) {
    // A leftover temporary folder with a partial package. The folder "kept" lacks the .tmp prefix
    // and has to survive.
    std::filesystem::create_directories(folder_ / ".tmpAb12Cd");
    std::ofstream(folder_ / ".tmpAb12Cd" / "tcptraceroute_1_amd64.deb") << "part";
    std::filesystem::create_directories(folder_ / "kept");
    fake_apt_get();
    fake_apt_cache(source_digest());
    ASSERT_TRUE(download_installer(env_, false, std::nullopt, folder_).ok());
    EXPECT_EQ(orlavin::test::folder_entries(folder_),
              (std::vector<std::string>{"kept", package_name}));
}

TEST_F(CaptureTool, AnUpperCaseArchiveDigestMatchesToo) {
    fake_apt_get();
    std::string digest = source_digest();
    std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
    fake_apt_cache(digest);
    EXPECT_TRUE(download_installer(env_, false, std::nullopt, folder_).ok());
}

TEST_F(CaptureTool, EveryFailureLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::string source;    // the bytes apt-get hands over; empty keeps the good package
        std::string apt_extra; // shell lines the fake apt-get runs first
        bool right_digest;
        std::string error;
    } cases[] = {
        {"a different archive digest", "", "", false, "Installer checksum verification failed."},
        {"not a package", "MZ" + std::string(5000, 'x'), "", true,
         "The installer is not a Debian package."},
        {"apt-get fails", "", "echo 'E: Unable to locate package tcptraceroute' >&2\nexit 100\n",
         true,
         "The TCP traceroute package could not be downloaded: E: Unable to locate package "
         "tcptraceroute"},
        {"one byte over the limit", "", "truncate -s 16777217 '" + source_.string() + "'\n", true,
         "Installer exceeds the download limit."},
    };
    // All cases share folder_, so anything left behind by one would show up in its own check and
    // the following ones.
    for (const Case& c : cases) {
        write_source(c.source.empty() ? orlavin::test::debian_package_bytes(3000) : c.source);
        fake_apt_get(c.apt_extra);
        // The digest is taken before apt-get runs. In the size case the script then grows the file
        // to 16777217 bytes, 16 MiB + 1, so the digest no longer fits either; the expected message
        // shows that the size is judged first.
        fake_apt_cache(c.right_digest ? source_digest() : std::string(64, 'e'));
        auto stored = download_installer(env_, false, std::nullopt, folder_);
        ASSERT_FALSE(stored.ok()) << c.name;
        EXPECT_EQ(stored.error(), c.error) << c.name;
        EXPECT_EQ(orlavin::test::folder_entries(folder_), std::vector<std::string>{}) << c.name;
    }
}

TEST_F(CaptureTool, ExactlyTheLimitIsAccepted) {
    std::string bytes = orlavin::test::debian_package_bytes(100);
    // Pads a small package with zero bytes to the limit itself. With the case one byte above, this
    // fixes the limit as inclusive.
    bytes.resize(capture_tool_limit, '\0');
    write_source(bytes);
    fake_apt_get();
    fake_apt_cache(source_digest());
    EXPECT_TRUE(download_installer(env_, false, std::nullopt, folder_).ok());
}

TEST_F(CaptureTool, LaunchHandsThePackageToAptThroughPkexec) {
    // A descriptor that a careless start would hand down to the installer.
    const int inherited = ::open(dir_.path().c_str(), O_RDONLY);
    // Descriptors 0 to 2 are the standard streams. This one is opened without O_CLOEXEC, so it
    // would pass through exec unless the launcher prevents it.
    ASSERT_GE(inherited, 3);
    // `$$` is expanded by the script's shell, so the path refers to the descriptors of the fake
    // pkexec itself.
    const std::string fd_path = "/proc/$$/fd/" + std::to_string(inherited);
    // The log is written to a .part file and then renamed, so once record_ exists it is complete.
    // Field 6 of /proc/PID/stat is the session id.
    env_.tools.pkexec =
        write_script(dir_.path(), "pkexec",
                     "[ -e " + fd_path + " ] && echo inherited > '" + record_.string() +
                         ".fd'\n"
                         "echo \"$* session=$(cut -d' ' -f6 /proc/$$/stat) pid=$$ parent=$(cat "
                         "/proc/$PPID/comm)\" > '" +
                         record_.string() + ".part'\nmv '" + record_.string() + ".part' '" +
                         record_.string() + "'\n")
            .string();
    // Passed on as an argument only: the fake pkexec prints its command line and runs nothing, so
    // no package file is needed either.
    env_.tools.apt_get = "/usr/bin/apt-get";
    const std::filesystem::path package = folder_ / package_name;
    ASSERT_TRUE(launch_installer(env_, package, false).ok());
    // launch_installer does not wait for the installer to finish, so the log may appear after it
    // has returned.
    ASSERT_TRUE(orlavin::test::wait_until([&] { return std::filesystem::exists(record_); }));
    const std::string call = orlavin::test::records(record_);
    EXPECT_EQ(call.substr(0, call.find(" session=")),
              "/usr/bin/apt-get install -y " + package.string());
    // Started in a session of its own, so it outlives this program.
    const auto value = [&](const std::string& key) {
        // Takes the text from behind "key=" up to the next space or line break: in "pid=42
        // parent=setsid" the key "pid" gives "42".
        const std::size_t start = call.find(key + "=") + key.size() + 1;
        return call.substr(start, call.find_first_of(" \n", start) - start);
    };
    // A process whose session id equals its own pid leads that session.
    EXPECT_EQ(value("session"), value("pid"));
    // Its parent is setsid, which waits for it: pkexec serves no parent that is gone, and the
    // program may exit at once.
    EXPECT_NE(call.find(" parent=setsid\n"), std::string::npos) << call;
    // The script tests for the descriptor before it renames the log, so by now a missing .fd file
    // is a final answer.
    EXPECT_FALSE(std::filesystem::exists(record_.string() + ".fd"));
    ::close(inherited);
}

TEST_F(CaptureTool, ALauncherThatCannotStartIsReported) {
    // Nothing exists at this path, so the start itself fails, and launch_installer has to report
    // that instead of returning success.
    env_.tools.pkexec = (dir_.path() / "no-such-pkexec").string();
    const auto launched = launch_installer(env_, folder_ / package_name, false);
    ASSERT_FALSE(launched.ok());
    EXPECT_EQ(launched.error(), "Installer launch was cancelled or failed.");
}
