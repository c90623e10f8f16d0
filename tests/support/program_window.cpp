/*
 * Runs the program in a network namespace on a given X display, drives it with xdotool and reads
 * its picture back with xwd. The constructor only starts the process; find_window_named then polls
 * until a window is visible and records its id and place. Shots and pointer moves in the main
 * window rely on main_ holding such a result. The xdotool calls share one output file under home_,
 * so each result is read before the next call. pid_ is positive only while there is a child still
 * to be collected.
 */
#include "support/program_window.hpp"

#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/netns.hpp"
#include "support/test_support.hpp"
#include "support/x_screen.hpp"

namespace orlavin::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path built_program() {
    return fs::path(ORLAVIN_BINARY_DIR) / "src" / "main" / "orlavin";
}

std::string program_window_unavailable() {
    if (std::string why = netns_unavailable(); !why.empty()) {
        return why;
    }
    if (access(built_program().c_str(), X_OK) != 0) {
        return "the program is not built";
    }
    if (!have_tool("Xvfb") || !have_tool("xwd") || !have_tool("xdotool")) {
        return "needs Xvfb, xwd and xdotool";
    }
    return {};
}

ProgramWindow::ProgramWindow(const fs::path& binary, std::string display, const fs::path& home,
                             const std::string& netns, const std::vector<std::string>& extra_env,
                             const std::vector<std::string>& args)
    : display_(std::move(display)), home_(home) {
    fs::create_directories(home / "appdata");
    fs::create_directories(home / "documents");
    // This list and extra_env are the whole environment of the program; nothing is inherited from
    // the test process.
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
    // getenv takes the first entry of a name, so an added one takes the default's place.
    for (const std::string& entry : extra_env) {
        // The '=' stays in the name, so "HOME=/x" replaces "HOME=..." but leaves an entry such as
        // "HOMEPAGE=..." alone. Every entry needs a '=': without one, npos + 1 wraps to 0 and the
        // empty name would match the whole list.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env_text, [&](const std::string& e) { return e.starts_with(name); });
        env_text.push_back(entry);
    }
    std::vector<char*> envp = exec_array(env_text);
    // posix_spawn does not search PATH, so ip is given by full path, with /sbin as the second
    // place to look.
    std::vector<std::string> command{"/usr/sbin/ip", "netns", "exec", netns, binary.string()};
    if (!fs::exists(command[0])) {
        command[0] = "/sbin/ip";
    }
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv = exec_array(command);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (home / "program.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // `ip netns exec` joins the namespace and executes the program in its own place, so
    // the process keeps this id.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        // After a failed spawn the id is unspecified; 0 makes the destructor and the waiting
        // methods treat it as no process.
        pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ProgramWindow::~ProgramWindow() {
    // Skipped once wait_for_exit has collected the program, as its id may then belong to another
    // process. SIGKILL cannot be caught, so the wait does not depend on the program's cooperation.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// xdotool treats title as a regular expression and exits with an error while nothing matches,
// which leads to another try. The fields of into are filled during the tries, so after a false
// result they may hold leftovers of an incomplete one.
bool ProgramWindow::find_window_named(const std::string& title, XWindow& into,
                                      std::chrono::seconds timeout) {
    const fs::path out = home_ / "xdotool.txt";
    return wait_until(
        [&] {
            // Both conditions: xdotool's search takes either one by default.
            if (run_tool({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                          std::to_string(pid_), "--name", title},
                         display_, out) != 0) {
                return false;
            }
            into.id = read_file(out);
            // With several matches the first one listed is taken: "123\n456\n" gives "123".
            into.id = into.id.substr(0, into.id.find('\n'));
            if (into.id.empty() || run_tool({"xdotool", "getwindowgeometry", "--shell", into.id},
                                            display_, out) != 0) {
                return false;
            }
            const std::string geometry = read_file(out);
            // Reads the number after a key: "WIDTH=640" gives 640, as atoi stops at the line's
            // end. A missing key gives -1, which for width or height fails the check below and
            // causes another try.
            const auto value = [&](const char* key) {
                const auto at = geometry.find(key);
                return at == std::string::npos
                           ? -1
                           : std::atoi(geometry.c_str() + at + std::strlen(key));
            };
            into.x = value("X=");
            into.y = value("Y=");
            into.width = value("WIDTH=");
            into.height = value("HEIGHT=");
            return into.width > 0 && into.height > 0;
        },
        timeout);
}

// The search exits with an error when it matches nothing, and that is the awaited state here.
// Because of --onlyvisible a window that is merely hidden counts as gone too.
bool ProgramWindow::window_gone(const std::string& title) {
    return wait_until(
        [&] {
            return run_tool({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                             std::to_string(pid_), "--name", title},
                            display_, home_ / "xdotool.txt") != 0;
        },
        10s);
}

std::optional<Shot> ProgramWindow::shot() {
    const fs::path out = home_ / "shot.xwd";
    if (run_tool({"xwd", "-silent", "-id", main_.id}, display_, out) != 0) {
        return std::nullopt;
    }
    return read_xwd(read_file(out));
}

std::optional<Shot> ProgramWindow::screen() {
    return capture_screen(display_, home_ / "screen.xwd");
}

// Returns the very picture that ready accepted, not a later one. ready is called again on that
// picture after the wait, so it must give the same answer for the same picture.
std::optional<Shot> ProgramWindow::shot_when(const std::function<bool(const Shot&)>& ready,
                                             std::chrono::milliseconds timeout) {
    std::optional<Shot> last;
    wait_until(
        [&] {
            last = shot();
            return last && ready(*last);
        },
        timeout);
    // After a timeout last may hold a picture that was never accepted, or nothing if the latest
    // capture failed; both end as nullopt.
    if (last && !ready(*last)) {
        return std::nullopt;
    }
    return last;
}

// x and y count from the window's corner: for a window at (100, 50), a click at (30, 20) lands on
// (130, 70), and the pointer then rests at (102, 52), away from the target. The corner is the one
// stored in window, so a window that has moved must be looked up again first.
void ProgramWindow::click_in(const XWindow& window, int x, int y) {
    // The pauses let a frame see the pointer over the target before and during the click: the
    // GUI reads the pointer's place once per frame.
    run_tool({"xdotool", "mousemove", std::to_string(window.x + x), std::to_string(window.y + y),
              "sleep", "0.2", "click", "1", "sleep", "0.4", "mousemove",
              std::to_string(window.x + 2), std::to_string(window.y + 2)},
             display_, home_ / "xdotool.txt");
}

// Clicks again whenever done stays false for per_try, so the target must tolerate repeated clicks:
// a toggle that reacts too late would be switched back. With tries at 0 nothing is clicked and the
// result is nullopt.
std::optional<Shot> ProgramWindow::click_until(int x, int y,
                                               const std::function<bool(const Shot&)>& done,
                                               std::chrono::milliseconds per_try, int tries) {
    for (int attempt = 0; attempt < tries; ++attempt) {
        click(x, y);
        if (std::optional<Shot> seen = shot_when(done, per_try)) {
            return seen;
        }
    }
    return std::nullopt;
}

void ProgramWindow::move_to(int x, int y) {
    run_tool({"xdotool", "mousemove", std::to_string(main_.x + x), std::to_string(main_.y + y)},
             display_, home_ / "xdotool.txt");
}

void ProgramWindow::key(const std::string& keys) {
    // Held for a while: the GUI reads which keys are down once per frame, so a press and
    // release between two frames would go unseen.
    run_tool(
        {"xdotool", "sleep", "0.2", "keydown", keys, "sleep", "0.2", "keyup", keys, "sleep", "0.2"},
        display_, home_ / "xdotool.txt");
}

// No window is named, so the keystrokes go to whichever window has the focus, 30 ms apart.
void ProgramWindow::type(const std::string& text) {
    run_tool({"xdotool", "type", "--delay", "30", text}, display_, home_ / "xdotool.txt");
}

// A program that handles the signal and exits gives its exit code; one that dies of the signal
// gives -1. If the time runs out, pid_ is kept and the destructor still ends the process.
int ProgramWindow::terminate(std::chrono::seconds timeout) {
    // Never pid 0 or below: kill and waitpid would take them for a whole process group.
    if (pid_ <= 0) {
        return -1;
    }
    kill(pid_, SIGTERM);
    return wait_for_exit(timeout);
}

// -1 stands for no process, time run out, or an end by a signal. Only a collected exit clears
// pid_, so waiting again after a timeout is possible, while a second call after a success gives
// -1. A timeout of 0 returns without looking at the process.
int ProgramWindow::wait_for_exit(std::chrono::seconds timeout) {
    if (pid_ <= 0) {
        return -1;
    }
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Cleared as soon as the exit is collected, so that neither terminate nor the
            // destructor signals an id the system may have reused.
            pid_ = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

} // namespace orlavin::test
