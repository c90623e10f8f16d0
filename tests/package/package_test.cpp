/*
 * Checks the built Debian package from two sides: what dpkg-deb reports about the file, and how
 * the update code hands that file to apt. The first tests search dpkg-deb's text output for
 * control fields and installed paths. The later ones call launch_installer, directly or through
 * the desktop's frame update, with scripts in a temporary folder as its package tools. The fake
 * pkexec leaves a record file, and the tests read the requested command from it, so nothing is
 * installed.
 */
#include <gtest/gtest.h>

#include "app/desktop_app.hpp"
#include "diagnostics/runners.hpp"
#include "installer_helpers.hpp"
#include "installers/installers.hpp"
#include "package_fakes.hpp"
#include "platform/desktop_os.hpp"
#include "shell/frame_loop.hpp"
#include "shell/startup.hpp"
#include "support/test_context.hpp"
#include "support/test_support.hpp"

using namespace orlavin::installers;
using orlavin::test::TempDir;
using orlavin::test::write_script;

namespace {

const std::filesystem::path package = ORLAVIN_PACKAGE_FILE;

std::string dpkg_deb(const std::string& option) {
    const orlavin::run::StopFlag never{false};
    return orlavin::diagnostics::run_captured_command("dpkg-deb", {option, package.string()}, never,
                                                      std::chrono::seconds(60));
}

// The value of one control field in `dpkg-deb --info` output.
std::string field(const std::string& info, const std::string& name) {
    // The newline and space tie the name to the start of an output line, so "Depends" does not
    // match a "Pre-Depends" line.
    const std::string key = "\n " + name + ": ";
    const std::size_t at = info.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + key.size();
    // For "\n Version: 1.8.7\n" this cuts out "1.8.7". On a last line without a newline, find
    // gives npos and substr stops at the end of the text.
    return info.substr(start, info.find('\n', start) - start);
}

} // namespace

TEST(DebianPackage, NamesTheVersionAndTheToolsItRuns) {
    ASSERT_TRUE(std::filesystem::exists(package)) << package;
    // The version is spelled out here but comes from the build in the Version check below, so a
    // new version needs this name changed too.
    EXPECT_EQ(package.filename(), "orlavin_1.8.7_amd64.deb");
    const std::string info = dpkg_deb("--info");
    EXPECT_EQ(field(info, "Package"), "orlavin");
    EXPECT_EQ(field(info, "Version"), ORLAVIN_PROJECT_VERSION);
    EXPECT_EQ(field(info, "Architecture"), "amd64");
    const std::string depends = field(info, "Depends");
    // The last character ends the package name: "libc6 " is not met by "libc6-dev". An entry with
    // a comma must also be followed by another dependency.
    for (const char* needed : {"traceroute,", "tcptraceroute,", "bind9-dnsutils,", "curl,",
                               "libc6 ", "libglfw3 ", "libgtk-3-0 ", "libstdc++6 "}) {
        EXPECT_NE(depends.find(needed), std::string::npos) << needed << " in " << depends;
    }
}

TEST(DebianPackage, HoldsTheProgramItsDesktopEntryAndIcon) {
    const std::string contents = dpkg_deb("--contents");
    // The path is the last column of a listing line, so the leading space and the newline make the
    // whole path match, not a part of a longer one.
    for (const char* file : {" ./usr/bin/orlavin\n", " ./usr/share/applications/orlavin.desktop\n",
                             " ./usr/share/icons/hicolor/256x256/apps/orlavin.png\n"}) {
        EXPECT_NE(contents.find(file), std::string::npos) << file << " in\n" << contents;
    }
    EXPECT_NE(contents.find("-rwxr-xr-x root/root"), std::string::npos);
}

// The update launch with a dpkg-query that answers from the package's own file list, as the
// real one does once the package is installed, and a pkexec that records what it was asked.
class PackageLaunch : public ::testing::Test {
protected:
    // The whole tool set is assigned first, since it would overwrite the single tools replaced
    // after it. apt_get can name the real program because the fake pkexec only writes that path
    // down.
    void SetUp() override {
        env_.tools = orlavin::test::refusing_tools(dir_.path());
        env_.tools.dpkg_query =
            orlavin::test::write_package_owner_query(dir_.path(), package).string();
        record_ = dir_.path() / "pkexec-calls";
        env_.tools.pkexec = orlavin::test::write_recording_pkexec(dir_.path(), record_).string();
        env_.tools.apt_get = "/usr/bin/apt-get";
    }

    // Declared first and so destroyed last: the tools and the record are paths inside this folder.
    TempDir dir_;
    Environment env_;
    std::filesystem::path record_;
};

// The fake dpkg-query finds ./usr/bin/orlavin in the package's list and names its owner, which
// lets the launch go ahead. The record is moved into place whole, so once it exists it can be
// read.
TEST_F(PackageLaunch, AnInstalledProgramHandsThePackageToApt) {
    env_.executable = "/usr/bin/orlavin";
    ASSERT_TRUE(launch_installer(env_, package, true).ok());
    ASSERT_TRUE(orlavin::test::wait_until([&] { return std::filesystem::exists(record_); }));
    EXPECT_EQ(orlavin::test::read_file(record_),
              "/usr/bin/apt-get install -y " + package.string() + "\n");
}

TEST_F(PackageLaunch, AProgramNotInstalledFromThePackageIsNotReplaced) {
    struct Case {
        const char* name;
        std::filesystem::path executable;
        const char* error;
    } cases[] = {
        {"built in a folder of its own", "/work/build/src/main/orlavin",
         "Install the Vesk preview with its setup program before applying an automatic update."},
        {"unknown path", "", "Cannot determine the installation folder."},
    };
    // The build path is not in the package's file list, so the fake query exits with 1. The empty
    // path has an error of its own.
    for (const Case& c : cases) {
        env_.executable = c.executable;
        const auto launched = launch_installer(env_, package, true);
        ASSERT_FALSE(launched.ok()) << c.name;
        EXPECT_EQ(launched.error(), c.error) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(record_));
}

TEST_F(PackageLaunch, TheDesktopInstallsTheDownloadedUpdateAndExitsWithItsSettingsSaved) {
    // This test program stands for the installed one: the fake dpkg-query owns it.
    auto self = orlavin::platform::executable_path();
    ASSERT_TRUE(self.ok()) << self.error();
    // The test's own path is not in the package, so the list-based fake would disown it; this one
    // compares the path exactly.
    env_.tools.dpkg_query = write_script(dir_.path(), "dpkg-query-owning",
                                         "[ \"$1\" = -S ] && [ \"$2\" = '" + self->string() +
                                             "' ] || exit 1\necho \"orlavin: $2\"\n")
                                .string();
    auto ctx = std::make_shared<orlavin::test::TestContext>();
    auto app = orlavin::shell::create_app(ctx, dir_.path() / "settings");
    app->service.package_tools = env_.tools;
    orlavin::shell::update(*app, ctx);
    app->trace_all_ips = true;

    // The first frame ran with no installer waiting. This one finds the package set, launches it
    // and asks the window to close once.
    app->service.installer_to_launch = package;
    orlavin::shell::update(*app, ctx);
    EXPECT_EQ(ctx->closes, 1);
    EXPECT_TRUE(app->service.exiting);
    ASSERT_TRUE(orlavin::test::wait_until([&] { return std::filesystem::exists(record_); }));
    EXPECT_EQ(orlavin::test::read_file(record_),
              "/usr/bin/apt-get install -y " + package.string() + "\n");

    orlavin::shell::on_exit(*app, *ctx);
    const std::string saved = orlavin::test::read_file(dir_.path() / "settings" / "settings.json");
    EXPECT_NE(saved.find("\"trace_all_ips\":true"), std::string::npos) << saved;
}
