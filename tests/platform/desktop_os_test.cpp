/*
 * Tests the desktop services against the real system: folders found through environment variables,
 * the autostart entry, network interfaces, tool rights and exit signals. File tests work in a
 * temporary folder that the variables are pointed at. The environment and the signal mask belong
 * to the running process and are not restored, so a test has to set or clear the variables it
 * depends on.
 */
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/desktop_os.hpp"
#include "support/test_support.hpp"

using namespace orlavin;
using namespace orlavin::platform;

// Each step clears the variable just used, to reach the next fallback. The "cfg" folder is never
// created, so the answer must not depend on the folder existing.
TEST(Folders, LocalAppDataThenXdgConfig) {
    test::TempDir dir;
    setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    EXPECT_EQ(local_app_data_folder(), dir.path());
    unsetenv("LOCALAPPDATA");
    setenv("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str(), 1);
    EXPECT_EQ(local_app_data_folder(), dir.path() / "cfg");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", dir.path().c_str(), 1);
    EXPECT_EQ(local_app_data_folder(), dir.path() / ".config");
}

TEST(Folders, DocumentsFromUserDirsElseHomeDocuments) {
    test::TempDir dir;
    setenv("HOME", dir.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");
    EXPECT_EQ(documents_folder().value(), dir.path() / "Documents");
    std::filesystem::create_directories(dir.path() / ".config");
    {
        // The inner block closes the stream, so the text is on disk before documents_folder reads
        // it. Opening it again further down empties the file first.
        std::ofstream dirs(dir.path() / ".config" / "user-dirs.dirs");
        dirs << "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    }
    EXPECT_EQ(documents_folder().value(), dir.path() / "Dokumente");
    {
        std::ofstream dirs(dir.path() / ".config" / "user-dirs.dirs");
        dirs << "XDG_DOCUMENTS_DIR=\"$HOME/\"\n";
    }
    EXPECT_EQ(documents_folder().value(), dir.path() / "Documents") << "home itself means unset";
}

TEST(Autostart, EntryQuotesThePathForTheExecKey) {
    struct Case {
        std::string path;
        std::string exec;
    };
    // Two layers of escaping apply. Inside the quotes, a dollar sign, quote, backquote or
    // backslash gets a backslash; then every backslash is doubled for the file's string format. So
    // $ becomes \\$ and one backslash becomes four. A percent sign is doubled because Exec uses it
    // for field codes.
    const std::vector<Case> cases = {
        {"/opt/orlavin/orlavin", "Exec=\"/opt/orlavin/orlavin\" --startup\n"},
        {"/home/a b/orlavin", "Exec=\"/home/a b/orlavin\" --startup\n"},
        {"/x/$HOME\"q`/100%/b\\c",
         "Exec=\"/x/\\\\$HOME\\\\\"q\\\\`/100%%/b\\\\\\\\c\" --startup\n"},
    };
    for (const Case& c : cases) {
        const std::string text = autostart_entry_text(c.path);
        EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
        EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
        EXPECT_NE(text.find("\nName=Orlavin\n"), std::string::npos);
        EXPECT_NE(text.find("\n" + c.exec), std::string::npos) << text;
    }
}

TEST(Autostart, OnWritesTheEntryOffRemovesItAndMissingIsFine) {
    test::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    const auto entry = dir.path() / "autostart" / "Orlavin.desktop";
    EXPECT_EQ(autostart_entry_path(), entry);
    EXPECT_TRUE(remove_autostart_entry().ok()) << "no entry yet";
    // The test does not create the autostart folder, so the write has to.
    ASSERT_TRUE(write_autostart_entry("/usr/bin/orlavin").ok());
    EXPECT_NE(test::read_file(entry).find("Exec=\"/usr/bin/orlavin\" --startup"),
              std::string::npos);
    ASSERT_TRUE(remove_autostart_entry().ok());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(remove_autostart_entry().ok());
}

TEST(Interfaces, NoLoopbackOrUnspecifiedAddress) {
    for (std::uint32_t address : ipv4_interface_addresses()) {
        EXPECT_NE(address, 0u);
        EXPECT_NE(address >> 24, 127u);
    }
}

TEST(RawSocketRights, NeedsAnExecutableToolAndRoot) {
    test::TempDir dir;
    const auto tool = dir.path() / "tcptraceroute";
    EXPECT_FALSE(tool_has_raw_socket_rights(tool)) << "missing";
    {
        std::ofstream out(tool);
        out << "#!/bin/sh\n";
    }
    chmod(tool.c_str(), 0644);
    EXPECT_FALSE(tool_has_raw_socket_rights(tool)) << "not executable";
    chmod(tool.c_str(), 0755);
    // The file carries no capabilities, so the expected answer depends on whether the tests run as
    // root.
    EXPECT_EQ(tool_has_raw_socket_rights(tool), geteuid() == 0) << "plain executable";
    EXPECT_FALSE(tool_has_raw_socket_rights(dir.path())) << "a folder";
}

TEST(ExitWatcher, EachExitSignalReachesTheCallback) {
    // Blocking comes before the watcher starts: an unblocked SIGTERM would end the test program by
    // its default action.
    block_exit_signals();
    std::atomic<int> calls{0};
    spawn_exit_watcher([&calls] { ++calls; });
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Waiting for the count to rise before the next signal shows that the watcher keeps
        // serving after the first.
        const int before = calls.load();
        kill(getpid(), signal);
        ASSERT_TRUE(test::wait_until([&] { return calls.load() > before; })) << signal;
    }
}
