// The real program under a display: a graceful exit on SIGTERM in the middle of a ping run. The
// program runs in a private network namespace with only a loopback, so that the ping run has
// no default gateway to ping.

#include <csignal>
#include <fstream>
#include <optional>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/netns.hpp"
#include "support/test_support.hpp"
#include "support/xvfb.hpp"

using namespace orlavin;

namespace {

// The display to use: DISPLAY when set, else a private Xvfb; empty when neither is there.
class TestDisplay {
public:
    TestDisplay() {
        if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display) {
            name_ = display;
            return;
        }
        server_.emplace("1280x1024x24");
        name_ = server_->display();
    }
    const std::string& name() const { return name_; }

private:
    std::optional<test::XvfbServer> server_;
    std::string name_;
};

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        found.push_back(entry.path());
    }
    return found;
}

std::optional<int> wait_for_exit(pid_t pid, std::chrono::seconds limit) {
    std::optional<int> status;
    test::wait_until(
        [&] {
            int raw = 0;
            if (waitpid(pid, &raw, WNOHANG) == pid) {
                status = raw;
                return true;
            }
            return false;
        },
        limit);
    return status;
}

} // namespace

TEST(Program, TerminatedDuringAPingRunItSavesTheReportAndExitsCleanly) {
    if (const std::string why = test::netns_unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    TestDisplay display;
    if (display.name().empty()) {
        GTEST_SKIP() << "no display and no Xvfb to start the program on";
    }
    test::NetNamespace ns("desk-exit");
    ASSERT_TRUE(ns.ok());
    const std::filesystem::path binary =
        std::filesystem::path(ORLAVIN_BINARY_DIR) / "src" / "main" / "orlavin";
    ASSERT_TRUE(std::filesystem::exists(binary)) << binary;
    test::TempDir dir;
    const auto reports = dir.path() / "reports";
    const auto temp = dir.path() / "tmp";
    std::filesystem::create_directories(dir.path() / "Orlavin");
    std::filesystem::create_directories(temp);
    std::ofstream(dir.path() / "Orlavin" / "settings.json")
        << "{\"output_folder\":\"" << reports.string()
        << "\",\"check_updates\":false,\"include_nslookup\":false}";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("DISPLAY", display.name().c_str(), 1);
        setenv("LOCALAPPDATA", dir.path().c_str(), 1);
        setenv("HOME", dir.path().c_str(), 1);
        setenv("TMPDIR", temp.c_str(), 1);
        setenv("ORLAVIN_TEST_RUN", "ping 127.0.0.1", 1);
        // The public-IP lookup of the run stays on this machine (nothing listens there).
        setenv("ORLAVIN_PUBLIC_IP_URL", "http://127.0.0.1:9/", 1);
        setenv("ORLAVIN_IPINFO_ORIGIN", "http://127.0.0.1:9", 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        // `ip netns exec` joins the namespace and then executes the program in its own place.
        execlp("ip", "ip", "netns", "exec", ns.name().c_str(), binary.c_str(), "--offline",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The run is under way once its lane files exist and the ping lane holds output.
    const bool running = test::wait_until(
        [&] {
            for (const auto& file : files_in(temp)) {
                if (std::filesystem::file_size(file) > 0 &&
                    test::read_file(file).find("127.0.0.1") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(30));
    if (!running) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        FAIL() << "the ping run never wrote output";
    }
    ASSERT_EQ(kill(child, SIGTERM), 0);
    const std::optional<int> status = wait_for_exit(child, std::chrono::seconds(30));
    if (!status) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        FAIL() << "the program did not exit after SIGTERM";
    }
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    const auto saved = files_in(reports);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].extension(), ".txt");
    EXPECT_NE(saved[0].filename().string().find("127.0.0.1"), std::string::npos) << saved[0];
    EXPECT_NE(test::read_file(saved[0]).find("127.0.0.1"), std::string::npos);
    EXPECT_TRUE(files_in(temp).empty()) << "the lane files go with the program";
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Orlavin" / "settings.json"));
}
