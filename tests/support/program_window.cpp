#include "support/program_window.hpp"

#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/test_support.hpp"

namespace orlavin::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ProgramWindow::ProgramWindow(const fs::path& binary, std::string display, const fs::path& home,
                             const std::string& netns, const std::vector<std::string>& extra_env)
    : display_(std::move(display)), home_(home) {
    fs::create_directories(home / "appdata");
    fs::create_directories(home / "documents");
    std::vector<std::string> env_text{
        "DISPLAY=" + display_,
        "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
        "HOME=" + home.string(),
        "LOCALAPPDATA=" + (home / "appdata").string(),
        "XDG_DOCUMENTS_DIR=" + (home / "documents").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "ORLAVIN_DEFAULT_DESTINATION=127.0.0.1",
        // Nothing leaves the machine: the public services are closed local ports.
        "ORLAVIN_IPINFO_ORIGIN=http://127.0.0.1:9",
        "ORLAVIN_PUBLIC_IP_URL=http://127.0.0.1:9/",
        "ORLAVIN_STUN_SERVERS=127.0.0.1:9,127.0.0.1:9,127.0.0.1:9",
        "ORLAVIN_ACCOUNT_ORIGIN=http://127.0.0.1:9",
        "LIBGL_ALWAYS_SOFTWARE=1",
    };
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp = exec_array(env_text);
    std::vector<std::string> args{"/usr/sbin/ip", "netns",         "exec",
                                  netns,          binary.string(), "--offline"};
    if (!fs::exists(args[0])) {
        args[0] = "/sbin/ip";
    }
    std::vector<char*> argv = exec_array(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (home / "program.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // `ip netns exec` joins the namespace and executes the program in its own place, so
    // the process keeps this id.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ProgramWindow::~ProgramWindow() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ProgramWindow::find_window() {
    const fs::path out = home_ / "xdotool.txt";
    return orlavin::test::wait_until(
        [&] {
            if (run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid_),
                          "--name", "^Orlavin$"},
                         display_, out) != 0) {
                return false;
            }
            window_ = orlavin::test::read_file(out);
            window_ = window_.substr(0, window_.find('\n'));
            if (window_.empty() || run_tool({"xdotool", "getwindowgeometry", "--shell", window_},
                                            display_, out) != 0) {
                return false;
            }
            const std::string geometry = orlavin::test::read_file(out);
            const auto value = [&](const char* key) {
                const auto at = geometry.find(key);
                return at == std::string::npos
                           ? -1
                           : std::atoi(geometry.c_str() + at + std::strlen(key));
            };
            x_ = value("X=");
            y_ = value("Y=");
            width_ = value("WIDTH=");
            height_ = value("HEIGHT=");
            return width_ > 0 && height_ > 0;
        },
        20s);
}

std::optional<Shot> ProgramWindow::shot() {
    const fs::path out = home_ / "shot.xwd";
    if (run_tool({"xwd", "-silent", "-id", window_}, display_, out) != 0) {
        return std::nullopt;
    }
    return read_xwd(orlavin::test::read_file(out));
}

std::optional<Shot> ProgramWindow::shot_when(const std::function<bool(const Shot&)>& ready,
                                             std::chrono::milliseconds timeout) {
    std::optional<Shot> last;
    orlavin::test::wait_until(
        [&] {
            last = shot();
            return last && ready(*last);
        },
        timeout);
    if (last && !ready(*last)) {
        return std::nullopt;
    }
    return last;
}

void ProgramWindow::click(int x, int y) {
    run_tool({"xdotool", "mousemove", std::to_string(x_ + x), std::to_string(y_ + y), "click", "1"},
             display_, home_ / "xdotool.txt");
    // Move away so the button shows its resting fill in the next picture.
    run_tool({"xdotool", "mousemove", std::to_string(x_ + 2), std::to_string(y_ + 2)}, display_,
             home_ / "xdotool.txt");
}

void ProgramWindow::move_to(int x, int y) {
    run_tool({"xdotool", "mousemove", std::to_string(x_ + x), std::to_string(y_ + y)}, display_,
             home_ / "xdotool.txt");
}

void ProgramWindow::key(const std::string& keys) {
    run_tool(
        {"xdotool", "sleep", "0.2", "keydown", keys, "sleep", "0.2", "keyup", keys, "sleep", "0.2"},
        display_, home_ / "xdotool.txt");
}

void ProgramWindow::type(const std::string& text) {
    run_tool({"xdotool", "type", "--delay", "30", text}, display_, home_ / "xdotool.txt");
}

int ProgramWindow::terminate(std::chrono::seconds timeout) {
    kill(pid_, SIGTERM);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

} // namespace orlavin::test
