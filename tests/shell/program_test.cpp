// The real program under a display: a graceful exit on SIGTERM in the middle of a ping run. The
// program runs in a private network namespace with only a loopback, so that the ping run has
// no default gateway to ping.

#include <array>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/json.hpp"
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

// Starts the program in `ns` on `display` with its settings folder, home and temporary folder
// under `home` and a ping run of 127.0.0.1 under way; its standard output is discarded.
// posix_spawn with an environment of its own, so that threads may start programs side by side.
pid_t launch(const std::filesystem::path& binary, const test::NetNamespace& ns,
             const TestDisplay& display, const std::filesystem::path& home) {
    const std::map<std::string, std::string> overrides = {
        {"DISPLAY", display.name()},
        {"LOCALAPPDATA", home.string()},
        {"HOME", home.string()},
        {"TMPDIR", (home / "tmp").string()},
        {"ORLAVIN_TEST_RUN", "ping 127.0.0.1"},
        // The public-IP lookup of the run stays on this machine (nothing listens there).
        {"ORLAVIN_PUBLIC_IP_URL", "http://127.0.0.1:9/"},
        {"ORLAVIN_IPINFO_ORIGIN", "http://127.0.0.1:9"},
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!overrides.contains(text.substr(0, text.find('=')))) {
            environment.push_back(text);
        }
    }
    for (const auto& [key, value] : overrides) {
        environment.push_back(key + "=" + value);
    }
    // `ip netns exec` joins the namespace and then executes the program in its own place.
    const std::vector<std::string> argv = {"ip",      "netns",         "exec",
                                           ns.name(), binary.string(), "--offline"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    auto args = test::exec_array(argv);
    auto env = test::exec_array(environment);
    pid_t child = -1;
    if (posix_spawnp(&child, "ip", &actions, nullptr, args.data(), env.data()) != 0) {
        child = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Waits until the program's ping run is under way: its information lane names the ping. The
// lane files have no name; the program's open descriptors reach them.
bool wait_for_run(pid_t pid, const std::filesystem::path& temp) {
    return test::wait_until(
        [&] {
            for (const auto& file : test::open_files_in(temp, pid)) {
                if (test::read_file(file).find("Ping destination") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(30));
}

// A whole-program test: a display, a network namespace with only a loopback, and the binary.
// The test is skipped where root or a display is missing.
class Program : public testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = test::netns_unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        display_.emplace();
        if (display_->name().empty()) {
            GTEST_SKIP() << "no display and no Xvfb to start the program on";
        }
        ns_.emplace("desk");
        ASSERT_TRUE(ns_->ok());
        ASSERT_TRUE(std::filesystem::exists(binary_)) << binary_;
    }

    pid_t launch_in(const std::filesystem::path& home) const {
        return launch(binary_, *ns_, *display_, home);
    }

    std::optional<TestDisplay> display_;
    std::optional<test::NetNamespace> ns_;
    const std::filesystem::path binary_ =
        std::filesystem::path(ORLAVIN_BINARY_DIR) / "src" / "main" / "orlavin";
};

} // namespace

TEST_F(Program, TerminatedDuringAPingRunItSavesTheReportAndExitsCleanly) {
    test::TempDir dir;
    const auto reports = dir.path() / "reports";
    const auto temp = dir.path() / "tmp";
    std::filesystem::create_directories(dir.path() / "Orlavin");
    std::filesystem::create_directories(temp);
    std::ofstream(dir.path() / "Orlavin" / "settings.json")
        << "{\"output_folder\":\"" << reports.string()
        << "\",\"check_updates\":false,\"include_nslookup\":false}";

    const pid_t child = launch_in(dir.path());
    ASSERT_GT(child, 0);
    const bool running = wait_for_run(child, temp);
    if (!running) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        FAIL() << "the ping run never wrote output";
    }
    ASSERT_EQ(kill(child, SIGTERM), 0);
    const std::optional<int> status = test::wait_for_exit(child, std::chrono::seconds(30));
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

namespace {

// A report of the test's ping run as the program writes it whole: the information lane, which
// ends with the ping header, then the two empty ping lanes, each after its line feed.
bool is_whole_ping_report(const std::string& text) {
    return text.starts_with("Local Network\n") &&
           text.ends_with("Ping destination : 127.0.0.1\nInclude DNS Lookup : no\n\n\n");
}

std::vector<std::string> temp_names_in(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const std::string& name : test::names_in(folder)) {
        if (name.size() == 10 && name.starts_with(".tmp")) {
            found.push_back(name);
        }
    }
    return found;
}

struct KillFindings {
    int reports = 0;            // whole reports found after the rounds
    int saved_before_kill = 0;  // rounds whose exit saved a report before the kill
    int settings_leftovers = 0; // rounds that left a settings temporary file for the next start
    std::vector<std::string> faults;
};

// One home folder: `rounds` starts of the program, each killed at a random moment of its start,
// its run or its exit (a SIGTERM first in most rounds, so that the kill may land in the report
// and settings saves), then one more start that ends cleanly.
void kill_rounds(const std::filesystem::path& binary, const test::NetNamespace& ns,
                 const TestDisplay& display, const std::filesystem::path& home, int rounds,
                 unsigned seed, KillFindings& findings) {
    const auto settings = home / "Orlavin";
    const auto reports = home / "reports";
    const auto temp = home / "tmp";
    std::filesystem::create_directories(settings);
    std::filesystem::create_directories(temp);
    std::ofstream(settings / "settings.json")
        << "{\"output_folder\":\"" << reports.string()
        << "\",\"check_updates\":false,\"include_nslookup\":false}";
    std::mt19937 random(seed);
    std::discrete_distribution<int> moment_of({1, 1, 3});
    std::uniform_int_distribution<int> delay_ms(0, 300);
    const auto fault = [&](int round, const std::string& what) {
        findings.faults.push_back(home.filename().string() + " round " + std::to_string(round) +
                                  ": " + what);
    };
    for (int round = 0; round < rounds; ++round) {
        const pid_t child = launch(binary, ns, display, home);
        if (child <= 0) {
            fault(round, "the program did not start");
            return;
        }
        // A fifth of the kills land in the start, a fifth in the run, the rest in the exit,
        // which stops the run, saves the report and saves the settings.
        const std::size_t reports_before = test::names_in(reports).size();
        const int moment = moment_of(random);
        if (moment == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        } else if (!wait_for_run(child, temp)) {
            fault(round, "the run never began");
        } else if (moment == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        } else {
            kill(child, SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        findings.saved_before_kill += test::names_in(reports).size() > reports_before;

        if (const auto left = test::names_in(temp); !left.empty()) {
            fault(round, "the temporary folder holds " + left.front());
        }
        findings.settings_leftovers += !temp_names_in(settings).empty();
        const auto stored =
            platform::parse_json_limited(test::read_file(settings / "settings.json"));
        if (!stored.ok() || !stored->contains("output_folder")) {
            fault(round, "settings.json is not whole");
        }
    }
    // The next start clears what the kills left; it ends as a user would end it.
    const pid_t child = launch(binary, ns, display, home);
    if (child <= 0 || !wait_for_run(child, temp)) {
        fault(rounds, "the last start never began its run");
    }
    kill(child, SIGTERM);
    const std::optional<int> status = test::wait_for_exit(child, std::chrono::seconds(30));
    if (!status) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        fault(rounds, "the last start did not exit with status 0");
    }
    if (const auto left = temp_names_in(settings); !left.empty()) {
        fault(rounds, "the settings folder still holds " + left.front());
    }
    if (const auto left = test::names_in(temp); !left.empty()) {
        fault(rounds, "the temporary folder holds " + left.front());
    }
    const auto stored = platform::parse_json_limited(test::read_file(settings / "settings.json"));
    if (!stored.ok() || !stored->contains("output_folder")) {
        fault(rounds, "settings.json is not whole after the last start");
    }
    for (const std::string& name : test::names_in(reports)) {
        const std::string text = test::read_file(reports / name);
        if (!name.ends_with(".txt") || !is_whole_ping_report(text)) {
            fault(rounds, "the report \"" + name + "\" is not whole (" +
                              std::to_string(text.size()) + " bytes)");
        } else {
            ++findings.reports;
        }
    }
}

} // namespace

// Kills at random moments leave no temporary file of the program behind once it has started
// again, settings.json whole, and every report either whole or absent.
TEST_F(Program, KilledAtRandomMomentsItLeavesNoTemporaryFilesAndNoPartialReports) {
    test::TempDir dir;
    // Homes side by side keep the whole test short; each has its own folders.
    constexpr int homes = 5;
    constexpr int rounds_per_home = 24;
    std::array<KillFindings, homes> findings;
    {
        std::vector<std::jthread> workers;
        for (int h = 0; h < homes; ++h) {
            workers.emplace_back([&, h] {
                kill_rounds(binary_, *ns_, *display_, dir.path() / ("home" + std::to_string(h)),
                            rounds_per_home, 1000u + static_cast<unsigned>(h), findings[h]);
            });
        }
    }
    int reports = 0;
    int saved = 0;
    int leftovers = 0;
    for (const KillFindings& f : findings) {
        for (const std::string& fault : f.faults) {
            ADD_FAILURE() << fault;
        }
        reports += f.reports;
        saved += f.saved_before_kill;
        leftovers += f.settings_leftovers;
    }
    // Some exits must have got as far as saving, or the kills never came near the saves.
    EXPECT_GT(saved, 0);
    std::cout << homes * rounds_per_home << " kills: " << saved << " after a report was saved, "
              << reports << " whole reports in all, " << leftovers
              << " settings temporary files left for the next start\n";
}

// The real program with a 100,000 levels deep settings.json starts with defaults and exits
// with status 0, saving settings that are whole again.
TEST_F(Program, StartsAndExitsCleanlyWithSettingsOfAHundredThousandLevels) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "Orlavin");
    std::filesystem::create_directories(dir.path() / "tmp");
    std::ofstream(dir.path() / "Orlavin" / "settings.json")
        << "{\"other\":" << std::string(100'000, '[') << std::string(100'000, ']') << "}";

    const pid_t child = launch_in(dir.path());
    ASSERT_GT(child, 0);
    const bool running = wait_for_run(child, dir.path() / "tmp");
    kill(child, SIGTERM);
    const std::optional<int> status = test::wait_for_exit(child, std::chrono::seconds(30));
    if (!status) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        FAIL() << "the program did not exit after SIGTERM";
    }
    EXPECT_TRUE(running) << "the program never began its run";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    const auto saved =
        platform::parse_json_limited(test::read_file(dir.path() / "Orlavin" / "settings.json"));
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_FALSE(saved->contains("other"));
    EXPECT_EQ((*saved)["check_updates"], true);
}
