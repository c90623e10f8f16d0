// The program as its Debian package installs it, updated by a user: its /usr/bin/orlavin runs on
// an X server of the test's own, in a network namespace with only a loopback, and finds a newer
// version on a local HTTPS account service. The user clicks "Update"; the program downloads and
// verifies the package and hands it to `pkexec apt-get install -y`, then exits with its settings
// saved. pkexec and dpkg-query are fakes laid over /usr/bin for this program alone: the program
// calls its package tools by full path, never through PATH.

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/runners.hpp"
#include "package_fakes.hpp"
#include "support/https_service.hpp"
#include "support/isolation.hpp"
#include "support/netns.hpp"
#include "support/program_window.hpp"
#include "support/test_support.hpp"
#include "support/x_screen.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orlavin::test::read_file;
using orlavin::test::Shot;
using orlavin::test::wait_until;

const fs::path package = ORLAVIN_PACKAGE_FILE;
constexpr auto update_green = orlavin::test::hex(0x238636);
constexpr const char* update_name = "orlavin_9.0.0_amd64.deb";

std::string captured(const std::string& program, const std::vector<std::string>& args) {
    const orlavin::run::StopFlag never{false};
    return orlavin::diagnostics::run_captured_command(program, args, never, 60s);
}

// Whether everything the test needs is here; else why not.
bool prerequisites(std::string& why) {
    why = orlavin::test::netns_unavailable();
    if (!why.empty()) {
        why = "the program runs in a network namespace and a mount namespace: " + why;
    } else if (!fs::exists(package)) {
        why = "the package was not built";
    } else if (!orlavin::test::have_tool("Xvfb") || !orlavin::test::have_tool("xwd") ||
               !orlavin::test::have_tool("xdotool")) {
        why = "Xvfb, xwd and xdotool are needed (scripts/setup.sh --test installs them)";
    } else if (!orlavin::test::have_tool("dpkg-deb") || !orlavin::test::have_tool("sha256sum")) {
        why = "dpkg-deb and sha256sum are needed";
    }
    return why.empty();
}

// A small package of a newer version, built as dpkg-deb builds any package.
std::string newer_package(const fs::path& work) {
    const fs::path tree = work / "update-tree";
    fs::create_directories(tree / "DEBIAN");
    std::ofstream(tree / "DEBIAN" / "control")
        << "Package: orlavin\nVersion: 9.0.0\nArchitecture: amd64\n"
           "Maintainer: Orlavin tests <tests@orlavin.example>\nDescription: update under test\n";
    const fs::path built = work / update_name;
    if (!orlavin::test::run_program({"dpkg-deb", "--build", tree.string(), built.string()})) {
        return "";
    }
    return read_file(built);
}

// The "Update" button of the open dialog: while the modal is up the start buttons behind it are
// dimmed, so its green is the only one on the window.
std::optional<std::array<int, 4>> update_button(const Shot& shot) {
    const auto boxes = shot.boxes(update_green);
    if (boxes.size() != 1) {
        return std::nullopt;
    }
    const auto& box = boxes.front();
    const int width = box[2] - box[0] + 1;
    const int height = box[3] - box[1] + 1;
    if (width < 70 || width > 110 || height < 24 || height > 40) {
        return std::nullopt;
    }
    return box;
}

} // namespace

TEST(InstalledUpdate, TheUserInstallsANewerVersionAndTheProgramExitsWithItsSettingsSaved) {
    std::string why;
    if (!prerequisites(why)) {
        GTEST_SKIP() << why;
    }
    orlavin::test::TempDir work;
    const fs::path home = work.path() / "home";
    const fs::path settings_folder = home / "appdata" / "Orlavin";
    fs::create_directories(settings_folder);
    // A kept option and a key this build does not know: saving rewrites the file whole.
    std::ofstream(settings_folder / "settings.json") << R"({"trace_all_ips":true,"stale":1})";

    // The package's files, of which /usr/bin is laid over the machine's with the two fakes:
    // dpkg-query answers from the package's own file list, as once it is installed, and pkexec
    // records what it was asked to run.
    const fs::path root = work.path() / "root";
    ASSERT_TRUE(orlavin::test::run_program({"dpkg-deb", "-x", package.string(), root.string()}));
    const fs::path programs = root / "usr" / "bin";
    ASSERT_TRUE(fs::exists(programs / "orlavin"));
    orlavin::test::write_package_owner_query(programs, package);
    const fs::path record = work.path() / "pkexec-calls";
    orlavin::test::write_recording_pkexec(programs, record);

    const std::string update = newer_package(work.path());
    ASSERT_FALSE(update.empty());
    const std::string digest = captured("sha256sum", {(work.path() / update_name).string()});
    ASSERT_GE(digest.size(), 64u) << digest;

    orlavin::test::XvfbServer screen("1920x1080x24");
    if (screen.display().empty()) {
        GTEST_SKIP() << "no display: Xvfb could not be started";
    }
    orlavin::test::NetNamespace netns("update");
    ASSERT_TRUE(netns.ok());
    int exit_status = -1;
    const bool joined = netns.run([&] {
        // The account service listens on the namespace's loopback, where the program looks.
        orlavin::test::FakeHttpsService service;
        service.always("/downloads/SHA256.txt",
                       {200, digest.substr(0, 64) + "  " + update_name + "\n", 0ms, "text/plain"});
        service.always(std::string("/downloads/") + update_name,
                       {200, update, 0ms, "application/vnd.debian.binary-package"});
        const auto laid = orlavin::test::run_with_programs(programs, [&] {
            orlavin::test::ProgramWindow program(
                "/usr/bin/orlavin", screen.display(), home, netns.name(),
                {"ORLAVIN_ACCOUNT_ORIGIN=" + service.origin(),
                 "ORLAVIN_CA_BUNDLE=" + service.ca_file().string()},
                {});
            ASSERT_TRUE(program.started());
            ASSERT_TRUE(program.find_window(60s)) << read_file(home / "program.log");
            program.move_to(2, 2);

            // The check runs on the first frame; its find opens the dialog. A click that a
            // loaded machine's frame missed is given again while the dialog stays.
            std::optional<std::array<int, 4>> button;
            ASSERT_TRUE(program.shot_when(
                [&](const Shot& s) { return (button = update_button(s)).has_value(); }, 60s))
                << read_file(home / "program.log");
            if (const auto dialog = program.shot()) {
                dialog->save(fs::path(ORLAVIN_BINARY_DIR) / "screenshots" / "update_dialog.png");
            }
            for (int attempt = 0; attempt < 3 && !fs::exists(record); ++attempt) {
                program.click(((*button)[0] + (*button)[2]) / 2, ((*button)[1] + (*button)[3]) / 2);
                wait_until(
                    [&] {
                        const auto shot = program.shot();
                        return fs::exists(record) || (shot && !update_button(*shot));
                    },
                    10s);
                if (const auto shot = program.shot(); !shot || !update_button(*shot)) {
                    break;
                }
            }
            // The launch is detached: its record may come just before or after the exit.
            const bool recorded = wait_until([&] { return fs::exists(record); }, 60s);
            EXPECT_TRUE(recorded) << read_file(home / "program.log");
            if (recorded) {
                exit_status = program.wait_for_exit(60s);
            }
        });
        ASSERT_TRUE(laid) << laid.error();
    });
    ASSERT_TRUE(joined);

    const fs::path stored = settings_folder / "installers" / update_name;
    EXPECT_EQ(read_file(record), "/usr/bin/apt-get install -y " + stored.string() + "\n");
    EXPECT_EQ(read_file(stored), update) << "the verified package stays for apt";
    EXPECT_EQ(exit_status, 0) << read_file(home / "program.log");
    const std::string saved = read_file(settings_folder / "settings.json");
    EXPECT_NE(saved.find("\"trace_all_ips\":true"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("stale"), std::string::npos) << saved;
}
