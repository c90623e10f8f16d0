/*
 * Brings up the tray in steps that depend on each other: a screen, a panel layout written to a
 * temporary home, the settings service that serves it, then the panel. The first step that fails
 * leaves its reason in failure_ and the later ones are not started. Readiness is judged by names
 * appearing on the private bus, not by a fixed delay. The pixel helpers at the end work on
 * finished screenshots and share no state with the host.
 */
#include "tray/tray_host.hpp"

#include <chrono>
#include <fstream>

#include <gio/gio.h>
#include <unistd.h>

namespace orlavin::test {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* xfconfd = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";

// One panel along the top edge holding nothing but the status tray.
constexpr const char* panel_config = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

// A failed or timed-out call gives no reply and counts as "not owned", so a polling caller simply
// asks again. One call can block for up to 5 seconds.
bool has_owner(GDBusConnection* peer, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        peer, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    gboolean has = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
    }
    return has == TRUE;
}

} // namespace

std::string TrayHost::unavailable() {
    if (!have_tool("Xvfb") || !have_tool("xwd") || !have_tool("xdotool") ||
        !have_tool("xfce4-panel") || access(xfconfd, X_OK) != 0) {
        return "Xvfb, xwd, xdotool and xfce4-panel are needed (scripts/setup.sh --test installs "
               "them)";
    }
    std::string why_not;
    if (SessionBus::get(why_not) == nullptr) {
        return "no private session bus: " + why_not;
    }
    return "";
}

TrayHost::TrayHost(SessionBus& bus, const std::string& geometry) : screen_(geometry) {
    if (screen_.display().empty()) {
        failure_ = "Xvfb did not start";
        return;
    }
    // XDG_CONFIG_HOME is set to home() below, so this is where xfconfd looks for the channel.
    const fs::path channel = home() / "xfce4" / "xfconf" / "xfce-perchannel-xml";
    fs::create_directories(channel);
    // The temporary stream closes at the end of this statement, so the file is written out before
    // the settings service starts.
    std::ofstream(channel / "xfce4-panel.xml") << panel_config;

    // The panel's settings service, on this test's bus, then the panel.
    const std::vector<std::string> env = {"env",
                                          "DISPLAY=" + display(),
                                          "HOME=" + home().string(),
                                          "XDG_CONFIG_HOME=" + home().string(),
                                          "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                                          "NO_AT_BRIDGE=1"};
    std::vector<std::string> settings_args = env;
    settings_args.push_back(xfconfd);
    settings_ =
        std::make_unique<BackgroundProgram>(settings_args, (home() / "xfconfd.log").string());
    GDBusConnection* peer = bus.connect();
    if (peer == nullptr) {
        failure_ = "no connection to the private bus";
        return;
    }
    // The panel gets its layout through this service, so the panel is started only once the name
    // is owned.
    if (!wait_until([&] { return has_owner(peer, "org.xfce.Xfconf"); }, 10s)) {
        failure_ =
            "the panel's settings service did not start: " + read_file(home() / "xfconfd.log");
    } else {
        std::vector<std::string> panel_args = env;
        panel_args.push_back("/usr/bin/xfce4-panel");
        panel_ = std::make_unique<BackgroundProgram>(panel_args, (home() / "panel.log").string());
        if (!wait_until([&] { return has_owner(peer, "org.kde.StatusNotifierWatcher"); }, 20s)) {
            failure_ = "the panel's tray did not start: " + read_file(home() / "panel.log");
        }
    }
    // Both outcomes of the wait end here, because the polling lambdas use the connection until
    // then.
    g_object_unref(peer);
}

std::optional<Box> find_logo(const Shot& shot, int rows) {
    // The box starts inverted so that the first match sets all four edges: a match at (5, 3) gives
    // {5, 3, 5, 3}, and one at (9, 2) widens it to {5, 2, 9, 3}.
    Box box{shot.width, shot.height, -1, -1};
    int count = 0;
    for (int y = 0; y < std::min(rows, shot.height); ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const Pixel p = shot.at(x, y);
            // Green and blue must both exceed red by more than 30: (40, 100, 120) matches, a grey
            // such as (90, 90, 90) does not.
            if (p.g > p.r + 30 && p.b > p.r + 30) {
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
                       std::max(box.bottom, y)};
                ++count;
            }
        }
    }
    if (count < 20) {
        return std::nullopt;
    }
    return box;
}

int drawn_below(const Shot& shot, int from_row) {
    int count = 0;
    for (int y = from_row; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const Pixel p = shot.at(x, y);
            // One nonzero channel is enough, so (0, 0, 1) counts as drawn.
            count += (p.r | p.g | p.b) != 0 ? 1 : 0;
        }
    }
    return count;
}

} // namespace orlavin::test
