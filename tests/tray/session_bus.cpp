#include "tray/session_bus.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orlavin::test {

namespace {

// An empty PATH element becomes the bare program name and so means the current directory. The loop
// runs while start <= size so that an empty last element is looked at too.
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find(':', start);
        if (end == std::string::npos) {
            end = rest.size();
        }
        const std::filesystem::path candidate =
            std::filesystem::path(rest.substr(start, end - start)) / program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The message bus flag makes GDBus say Hello and get a unique name, without which the daemon
// accepts no other calls. Gives null on failure; the error details are dropped.
GDBusConnection* connect_to(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// GDBus checks incoming arguments against these signatures before it calls the handler, so
// method_call can unpack a string without checking the type.
constexpr const char* watcher_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)xml";

const GDBusInterfaceVTable* watcher_vtable();

} // namespace

// The first call does all the work and later calls repeat its outcome, a failure included. On
// failure the result is null and why_not holds the reason; on success why_not is emptied.
SessionBus* SessionBus::get(std::string& why_not) {
    static std::unique_ptr<SessionBus> bus;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (!on_path("dbus-daemon")) {
            failure = "dbus-daemon is not installed (package dbus)";
        } else {
            // Kept local until everything works. On a failure path it is destroyed at the end of
            // this block, and its destructor stops a daemon that was already started.
            std::unique_ptr<SessionBus> made(new SessionBus());
            const std::filesystem::path config = made->dir_.path() / "bus.conf";
            const std::filesystem::path socket = made->dir_.path() / "bus";
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before the daemon reads it.
            std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << socket.string()
                                  << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
            // With --nofork the spawned process is the daemon itself, so daemon_ is the right
            // process to signal and wait for.
            std::vector<std::string> args = {"dbus-daemon", "--config-file=" + config.string(),
                                             "--nofork", "--nopidfile", "--nosyslog"};
            std::vector<char*> argv = exec_array(args);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            const int rc = posix_spawnp(&made->daemon_, "dbus-daemon", &actions, nullptr,
                                        argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            made->address_ = "unix:path=" + socket.string();
            GDBusConnection* probe = nullptr;
            if (rc != 0) {
                // The id is unspecified after a failed spawn; -1 keeps the destructor from
                // signalling some other process.
                made->daemon_ = -1;
                failure = "dbus-daemon cannot be started";
            } else if (!wait_until([&] { return (probe = connect_to(made->address_)) != nullptr; },
                                   std::chrono::seconds(10))) {
                failure = "the private dbus-daemon does not accept connections";
            } else {
                // The probe only proved that the socket accepts clients; users of the bus open
                // their own connections.
                g_object_unref(probe);
                // The tray item uses the process's session bus: this one, from the first use on.
                setenv("DBUS_SESSION_BUS_ADDRESS", made->address_.c_str(), 1);
                made->main_loop_ = g_main_loop_new(nullptr, FALSE);
                // The thread gets the loop pointer by value, not through made, which is moved from
                // below.
                made->loop_thread_ = std::thread([loop = made->main_loop_] {
                    g_main_context_push_thread_default(nullptr);
                    g_main_loop_run(loop);
                });
                bus = std::move(made);
            }
        }
    }
    why_not = failure;
    return bus.get();
}

// The loop thread is joined before its loop is released, and the daemon goes last, so the loop
// does not outlive either. After a failed start main_loop_ is null and just the daemon part
// applies.
SessionBus::~SessionBus() {
    if (main_loop_ != nullptr) {
        g_main_loop_quit(main_loop_);
        g_main_context_wakeup(nullptr);
        loop_thread_.join();
        g_main_loop_unref(main_loop_);
    }
    if (daemon_ > 0) {
        kill(daemon_, SIGTERM);
        waitpid(daemon_, nullptr, 0);
    }
}

GDBusConnection* SessionBus::connect() const {
    return connect_to(address_);
}

TestWatcher::TestWatcher(SessionBus& bus) : connection_(bus.connect()) {
    if (connection_ == nullptr) {
        return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
    // Registered from this thread, whose default context is the one the loop thread runs.
    object_id_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                                   node->interfaces[0], watcher_vtable(), this,
                                                   nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // The object is exported before the name is requested, so a client that sees the name finds
    // the object behind it. The call waits at most 5 seconds; without a reply owned_ is not set.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* no queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) {
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        // With the no-queue flag a name held by someone else gives another code at once, so a
        // second watcher does not become owner later.
        owned_ = code == 1; // primary owner
        g_variant_unref(reply);
    }
}

// The object goes first, since its calls are handed to this instance. Closing the connection then
// makes the bus release the name, so a later watcher can own it.
TestWatcher::~TestWatcher() {
    if (connection_ == nullptr) {
        return;
    }
    if (object_id_ != 0) {
        g_dbus_connection_unregister_object(connection_, object_id_);
    }
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

// Returns a copy made under the lock, as the loop thread may append at the same time.
std::vector<std::string> TestWatcher::registered() const {
    std::lock_guard lock(mutex_);
    return registered_;
}

void TestWatcher::method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* method, GVariant* parameters,
                              GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<TestWatcher*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
        const gchar* service = nullptr;
        // The & form borrows the string from parameters, so nothing is freed here; the list stores
        // its own copy.
        g_variant_get(parameters, "(&s)", &service);
        std::lock_guard lock(self->mutex_);
        self->registered_.emplace_back(service);
    }
    // Sent after the name is stored, so a caller that has its reply can rely on registered()
    // listing it. A host registration is answered too but not recorded.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

namespace {

const GDBusInterfaceVTable* watcher_vtable() {
    // The property handlers are null because the interface declares no properties.
    static const GDBusInterfaceVTable table = {TestWatcher::method_call, nullptr, nullptr, {}};
    return &table;
}

} // namespace

} // namespace orlavin::test
