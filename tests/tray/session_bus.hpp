#pragma once
// A private session bus for the tray tests: a dbus-daemon of the test's own, listening on a
// socket in a fresh folder, made the process's session bus, with a GLib loop thread on the
// default context (where the tray item and the menu library run), and a small
// StatusNotifierWatcher that records the items registering with it.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "support/test_support.hpp"

namespace orlavin::test {

class SessionBus {
public:
    // The bus of this test process, started at the first call; null with `why_not` set when
    // dbus-daemon is missing or does not start.
    static SessionBus* get(std::string& why_not);

    const std::string& address() const { return address_; }
    GMainContext* loop() const { return g_main_context_default(); }

    // A connection of its own to the bus (a separate peer from the item's shared one).
    GDBusConnection* connect() const;

    ~SessionBus();

private:
    SessionBus() = default;
    TempDir dir_;
    pid_t daemon_ = -1;
    std::string address_;
    GMainLoop* main_loop_ = nullptr;
    std::thread loop_thread_;
};

// Owns org.kde.StatusNotifierWatcher on the bus while it lives.
class TestWatcher {
public:
    explicit TestWatcher(SessionBus& bus);
    ~TestWatcher();
    TestWatcher(const TestWatcher&) = delete;
    TestWatcher& operator=(const TestWatcher&) = delete;

    bool owns_name() const { return owned_; }
    // The service names items registered, in order.
    std::vector<std::string> registered() const;
    GDBusConnection* connection() const { return connection_; }

    static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GVariant*, GDBusMethodInvocation*, gpointer);

private:
    GDBusConnection* connection_ = nullptr;
    guint object_id_ = 0;
    bool owned_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> registered_;
};

} // namespace orlavin::test
