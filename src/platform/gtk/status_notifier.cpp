/*
 * Puts an icon with a menu in the desktop's tray over D-Bus. The creating thread posts
 * start_on_loop and waits; on the loop thread that job connects, exports the object and the menu
 * and requests a bus name, whose arrival leads to a registration call to the tray's watcher. The
 * watcher's reply, or an earlier failure, ends the wait through State::finish. Jobs and bus
 * callbacks keep the shared State alive with references of their own, which tear_down makes them
 * give up, so it has to run on the loop before an item is really gone.
 */
#include "platform/gtk/status_notifier.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

namespace orlavin::platform {

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
// How long a caller waits for the loop thread; past it the loop is taken to be stuck.
constexpr auto loop_answer_time = std::chrono::seconds(10);
// Half of loop_answer_time, so a watcher that never replies shows up as a D-Bus error while the
// creating thread is normally still waiting, with 5 s left over for the steps before the call.
constexpr int watcher_call_timeout_ms = 5000;

// GDBus checks incoming calls against this description before method_call runs, which is why the
// argument types are not checked again there. A type changed here has to change in get_property or
// method_call too.
constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

std::string error_text(const GError* error) {
    return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

// Makes `context` the thread's default while a loop-thread job runs, so that GDBus and the
// menu library deliver their callbacks there.
class ThreadDefault {
public:
    // Pushes and pops of a thread's default context must nest, which tying them to a scope ensures
    // on early returns as well.
    explicit ThreadDefault(GMainContext* context) : context_(context) {
        g_main_context_push_thread_default(context_);
    }
    ~ThreadDefault() { g_main_context_pop_thread_default(context_); }
    ThreadDefault(const ThreadDefault&) = delete;
    ThreadDefault& operator=(const ThreadDefault&) = delete;

private:
    GMainContext* context_;
};

// The process id separates programs and the counter separates items within one: process 4242 gets
// "org.kde.StatusNotifierItem-4242-1", then "-2". The name has to be unique because start_on_loop
// refuses to queue for one that is taken.
std::string next_bus_name() {
    static std::atomic<unsigned> counter{0};
    return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
           std::to_string(++counter);
}

} // namespace

// Everything one item needs, shared by the item, the queued jobs and the bus callbacks. The
// creating thread fills in context, spec, handlers, bus_name and self before it posts the first
// job; after that the loop thread reads them without a lock.
struct StatusNotifierItem::State {
    GMainContext* context = nullptr;
    StatusItemSpec spec;
    // Filled once by start_on_loop before the object is exported, so get_property finds it ready.
    StatusIcon icon;
    StatusItemHandlers handlers;
    std::string bus_name;

    // Loop thread only.
    GDBusConnection* connection = nullptr;
    guint object_id = 0;
    guint own_id = 0;
    guint watch_id = 0;
    // Starts false so that the first report of a watcher already running does not cause a second
    // registration.
    bool watcher_lost = false;
    DbusmenuServer* menu_server = nullptr;
    DbusmenuMenuitem* menu_root = nullptr;
    std::vector<DbusmenuMenuitem*> menu_items;
    // Weak, so the state does not keep itself alive; code that hands out a callback reference
    // locks it while its caller still holds a strong one.
    std::weak_ptr<State> self;

    // Shared with the thread that made the item or drops it.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> failure; // set with `finished` when creation failed
    bool finished = false;              // creation succeeded or failed
    bool abandoned = false;             // the creating thread stopped waiting
    bool stopped = false;               // torn down on the loop thread
    // Atomic because the thread that drops the item sets it while loop callbacks read it without
    // the mutex. Once it is set, events and menu clicks are no longer passed to the handlers.
    std::atomic<bool> closed{false};

    // The first result wins and later ones are ignored. An empty `why` means success; the flag is
    // set under the mutex, so the waiting creator cannot miss the notification.
    void finish(std::optional<std::string> why) {
        std::lock_guard lock(mutex);
        if (finished) {
            return;
        }
        failure = std::move(why);
        finished = true;
        changed.notify_all();
    }
};

namespace {

using State = StatusNotifierItem::State;

// GDBus and GLib callbacks carry a strong reference of their own, freed with the callback.
gpointer hold(const std::shared_ptr<State>& state) {
    return new std::shared_ptr<State>(state);
}
void release(gpointer data) {
    delete static_cast<std::shared_ptr<State>*>(data);
}
// The reference is good only until `data` is released, so release(data) has to come after the last
// use of the state.
State& held(gpointer data) {
    return **static_cast<std::shared_ptr<State>*>(data);
}

// Pixels go out only when their count fits the size, four bytes each: a 22 by 22 icon needs 1936
// bytes. Anything else gives an empty list, which is still a valid value of the property's type.
// Widening the width first makes the product a size_t.
GVariant* pixmap_variant(const StatusIcon& icon) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    if (icon.width > 0 && icon.height > 0 &&
        icon.argb.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(),
                                                    icon.argb.size(), sizeof(std::uint8_t));
        // The "@ay" takes over the floating byte array, so it needs no unref here.
        g_variant_builder_add(&pixmaps, "(ii@ay)", icon.width, icon.height, bytes);
    }
    return g_variant_builder_end(&pixmaps);
}

// The element type is given explicitly because an array without children has nothing to infer it
// from.
GVariant* empty_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* name, GError** error, gpointer data) {
    const State& state = held(data);
    const std::string property = name;
    if (property == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (property == "Id") {
        return g_variant_new_string(state.spec.id.c_str());
    }
    if (property == "Title") {
        return g_variant_new_string(state.spec.title.c_str());
    }
    if (property == "Status") {
        return g_variant_new_string("Active");
    }
    if (property == "WindowId") {
        return g_variant_new_int32(0);
    }
    if (property == "IconName" || property == "OverlayIconName" ||
        property == "AttentionIconName" || property == "AttentionMovieName") {
        return g_variant_new_string("");
    }
    if (property == "IconPixmap") {
        return pixmap_variant(state.icon);
    }
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") {
        return empty_pixmaps();
    }
    if (property == "ToolTip") {
        // The fields are icon name, icon pixels, title and body; the tooltip text goes in as the
        // title and the body stays empty.
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), state.spec.tooltip.c_str(), "");
    }
    if (property == "ItemIsMenu") {
        // The host calls Activate on a left click and shows the menu on a right click.
        return g_variant_new_boolean(FALSE);
    }
    if (property == "Menu") {
        return g_variant_new_object_path(status_menu_path);
    }
    // A null return must come with an error set, which GDBus sends to the caller.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return nullptr;
}

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // Runs on the loop thread, and so do the handlers it calls; a slow handler holds up the reply
    // and the loop's other work.
    State& state = held(data);
    const std::string name = method;
    StatusItemEvent event;
    event.at = std::chrono::steady_clock::now();
    event.double_click_time = desktop_double_click_time();
    if (name == "Scroll") {
        const gchar* orientation = nullptr;
        // For a scroll, event.x carries the delta. The "&s" only borrows the string from
        // `parameters`, so it must not be kept or freed.
        g_variant_get(parameters, "(i&s)", &event.x, &orientation);
        event.kind = StatusItemEventKind::Scroll;
    } else {
        // The three other declared methods all take two integers. GDBus rejects undeclared names
        // itself, so what is neither Activate nor SecondaryActivate is ContextMenu.
        g_variant_get(parameters, "(ii)", &event.x, &event.y);
        event.kind = name == "Activate"            ? StatusItemEventKind::Activate
                     : name == "SecondaryActivate" ? StatusItemEventKind::SecondaryActivate
                                                   : StatusItemEventKind::ContextMenu;
    }
    // Queued before the reply, so a caller that waits for the reply finds the event there.
    if (!state.closed && state.handlers.item_event) {
        state.handlers.item_event(event);
    }
    // Null stands for an empty reply. The call also consumes the invocation, so it has to happen
    // exactly once on the way out, even when no handler ran.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// No setter is given, as the description declares the properties read-only.
const GDBusInterfaceVTable item_vtable = {method_call, get_property, nullptr, {}};

// Ties a menu entry to its position in spec.menu, the number menu_clicked receives. The weak
// reference avoids a circle, since the state owns the menu items and their signal handlers own the
// slots.
struct MenuSlot {
    std::weak_ptr<State> state;
    std::size_t index;
};

void menu_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
    const auto* slot = static_cast<const MenuSlot*>(data);
    // Locking keeps the state alive during the handler, even if the handler drops the item; a
    // click that comes after the state is gone is ignored.
    std::shared_ptr<State> state = slot->state.lock();
    if (state && !state->closed && state->handlers.menu_clicked) {
        state->handlers.menu_clicked(slot->index);
    }
}

// GLib calls this when the signal handler goes away, by disconnection or with its menu item, so
// the slot is freed once.
void free_menu_slot(gpointer data, GClosure*) {
    delete static_cast<MenuSlot*>(data);
}

void build_menu(State& state) {
    state.menu_server = dbusmenu_server_new(status_menu_path);
    state.menu_root = dbusmenu_menuitem_new();
    for (std::size_t i = 0; i < state.spec.menu.size(); ++i) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                       state.spec.menu[i].c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
        g_signal_connect_data(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                              G_CALLBACK(menu_item_activated), new MenuSlot{state.self, i},
                              free_menu_slot, GConnectFlags{});
        dbusmenu_menuitem_child_append(state.menu_root, item);
        // Keeps the reference from dbusmenu_menuitem_new, which tear_down drops after
        // disconnecting the click handler.
        state.menu_items.push_back(item);
    }
    dbusmenu_server_set_root(state.menu_server, state.menu_root);
}

// Loop thread: everything the item made, in reverse order. Safe on a half-made item.
void tear_down(State& state) {
    // Set before anything is undone, so that callbacks still to come do nothing. The ids and
    // pointers are cleared on the way, so a second call finds nothing left to do; that happens
    // when an abandoned start fails and stop_on_loop runs after it.
    state.closed = true;
    if (state.watch_id != 0) {
        g_bus_unwatch_name(state.watch_id);
        state.watch_id = 0;
    }
    if (state.own_id != 0) {
        g_bus_unown_name(state.own_id);
        state.own_id = 0;
    }
    if (state.object_id != 0) {
        // Has to come before the connection is unreferenced below. Unregistering also gives up the
        // state reference that the object's callbacks held.
        g_dbus_connection_unregister_object(state.connection, state.object_id);
        state.object_id = 0;
    }
    if (state.menu_server != nullptr) {
        g_object_unref(state.menu_server);
        state.menu_server = nullptr;
    }
    for (DbusmenuMenuitem* item : state.menu_items) {
        // Matched by function, so only this code's handlers are removed. If something else still
        // holds the menu item, its clicks no longer arrive here.
        g_signal_handlers_disconnect_matched(item, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(menu_item_activated),
                                             nullptr);
    }
    if (state.menu_root != nullptr) {
        g_object_unref(state.menu_root);
        state.menu_root = nullptr;
    }
    for (DbusmenuMenuitem* item : state.menu_items) {
        g_object_unref(item);
    }
    state.menu_items.clear();
    if (state.connection != nullptr) {
        g_object_unref(state.connection);
        state.connection = nullptr;
    }
}

// Cleans up before reporting, so the creating thread wakes to a failure only when nothing of the
// item is left on the bus.
void fail_creation(State& state, std::string why) {
    tear_down(state);
    state.finish(std::move(why));
}

void registered(GObject* source, GAsyncResult* result, gpointer data);

// Used for the first registration and again after the watcher restarts; `registered` handles both
// replies and frees the reference passed here. Without auto-start, a missing watcher is reported
// as an error instead of being launched.
void register_with_watcher(State& state) {
    ThreadDefault on_loop(state.context);
    g_dbus_connection_call(
        state.connection, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
        g_variant_new("(s)", state.bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        watcher_call_timeout_ms, nullptr, registered, hold(state.self.lock()));
}

// A tray host that restarts (a panel reloaded) comes back with a new watcher: register again.
void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    State& state = held(data);
    // The watch also reports a watcher that is already there when it begins. That one knows the
    // item, so only a watcher that follows a loss is told again.
    if (state.watcher_lost && !state.closed) {
        state.watcher_lost = false;
        register_with_watcher(state);
    }
}

void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    // Also called at the start of the watch if the watcher went away right after the first
    // registration, so its successor is still noticed.
    held(data).watcher_lost = true;
}

void registered(GObject* source, GAsyncResult* result, gpointer data) {
    State& state = held(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Tells the reply the creator waits for from one to a later registration. The lock is held
    // only inside the lambda because finish(), reached further down, takes the same mutex.
    const bool first = [&] {
        std::lock_guard lock(state.mutex);
        return !state.finished;
    }();
    if (reply != nullptr) {
        g_variant_unref(reply);
    }
    // `closed` covers an item dropped, or a creation given up, while the call was under way.
    if (!first || state.closed) {
        // A registration after a watcher came back: nothing waits for its answer.
        if (error != nullptr) {
            g_error_free(error);
        }
        release(data);
        return;
    }
    if (error != nullptr) {
        // These two errors mean that nobody owns the watcher's name. Other errors, such as the
        // call's time-out, are passed on with their own text.
        const bool no_watcher =
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        std::string why = no_watcher ? "The desktop has no system tray (no StatusNotifierWatcher "
                                       "on the session bus)."
                                     : "The system tray refused the icon: " + error_text(error);
        g_error_free(error);
        fail_creation(state, std::move(why));
        release(data);
        return;
    }
    {
        ThreadDefault on_loop(state.context);
        // Begun only after a successful registration, so a restart cannot compete with the first
        // call. The two closures hold separate references, each freed with its own closure.
        state.watch_id = g_bus_watch_name_on_connection_with_closures(
            state.connection, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
            g_cclosure_new(G_CALLBACK(watcher_appeared), hold(state.self.lock()),
                           [](gpointer held_state, GClosure*) { release(held_state); }),
            g_cclosure_new(G_CALLBACK(watcher_vanished), hold(state.self.lock()),
                           [](gpointer held_state, GClosure*) { release(held_state); }));
    }
    // Comes after the watch is stored, because from here on the creating thread may return the
    // item and its owner may drop it.
    state.finish(std::nullopt);
    release(data);
}

// Runs after the menu library's own set-up on the loop (it exports the menu from idle work of
// default priority), so the host finds the menu as soon as it learns of the item.
gboolean register_when_idle(gpointer data) {
    State& state = held(data);
    // The item may have been closed between the queuing of this work and its turn.
    if (!state.closed) {
        register_with_watcher(state);
    }
    return G_SOURCE_REMOVE;
}

void name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    State& state = held(data);
    GSource* idle = g_idle_source_new();
    // GLib runs a low-priority source only when no ready source of higher priority is left, which
    // puts the registration behind the menu's export.
    g_source_set_priority(idle, G_PRIORITY_LOW);
    g_source_set_callback(idle, register_when_idle, hold(state.self.lock()), release);
    g_source_attach(idle, state.context);
    g_source_unref(idle);
}

// Also called when the name could not be had in the first place. After creation has finished the
// loss is ignored and the item stays as it is.
void name_lost(GDBusConnection*, const gchar* name, gpointer data) {
    State& state = held(data);
    bool waiting = false;
    {
        // Released before fail_creation, whose finish() locks the same mutex; holding it there
        // would deadlock.
        std::lock_guard lock(state.mutex);
        waiting = !state.finished;
    }
    if (waiting) {
        fail_creation(state, std::string("The tray icon's bus name ") + name + " is taken.");
    }
}

// Does the first half of the creation and returns without a result on success. The creator goes on
// waiting until `registered` or name_lost reports one.
gboolean start_on_loop(gpointer data) {
    State& state = held(data);
    {
        std::lock_guard lock(state.mutex);
        // A job that gets its turn only after the creator gave up makes nothing at all.
        if (state.abandoned) {
            state.finished = true;
            return G_SOURCE_REMOVE;
        }
    }
    ThreadDefault on_loop(state.context);
    if (state.spec.icon) {
        state.icon = state.spec.icon(menu_icon_size());
    }
    GError* error = nullptr;
    // Blocks the loop thread until the bus answers. The reference it returns is dropped in
    // tear_down.
    state.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (state.connection == nullptr) {
        std::string why = "The desktop session bus cannot be reached: " + error_text(error);
        g_error_free(error);
        fail_creation(state, std::move(why));
        return G_SOURCE_REMOVE;
    }
    // The session bus is shared with the rest of the process: its end must not end the program.
    g_dbus_connection_set_exit_on_close(state.connection, FALSE);

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
    state.object_id = g_dbus_connection_register_object(
        state.connection, status_item_path, g_dbus_node_info_lookup_interface(node, item_interface),
        &item_vtable, hold(state.self.lock()), release, &error);
    // The registration keeps its own reference to the interface, so the parsed description can go,
    // whether or not the export worked.
    g_dbus_node_info_unref(node);
    if (state.object_id == 0) {
        std::string why = "The tray icon cannot be exported: " + error_text(error);
        g_error_free(error);
        fail_creation(state, std::move(why));
        return G_SOURCE_REMOVE;
    }
    // Built before the name is requested, since getting the name sets off the registration that
    // makes hosts ask for the menu.
    build_menu(state);
    // Without queuing, a name already owned leads to name_lost at once instead of a wait for its
    // owner to leave.
    state.own_id = g_bus_own_name_on_connection_with_closures(
        state.connection, state.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        g_cclosure_new(G_CALLBACK(name_acquired), hold(state.self.lock()),
                       [](gpointer held_state, GClosure*) { release(held_state); }),
        g_cclosure_new(G_CALLBACK(name_lost), hold(state.self.lock()),
                       [](gpointer held_state, GClosure*) { release(held_state); }));
    return G_SOURCE_REMOVE;
}

gboolean stop_on_loop(gpointer data) {
    State& state = held(data);
    {
        ThreadDefault on_loop(state.context);
        tear_down(state);
    }
    // Reported after the teardown, so a destructor that sees `stopped` knows that the loop is done
    // with the item's bus objects and handlers.
    std::lock_guard lock(state.mutex);
    state.stopped = true;
    state.changed.notify_all();
    return G_SOURCE_REMOVE;
}

// Can be called from any thread, as long as the caller holds a strong reference. Jobs share one
// priority and so run in the order they were posted: a stop never overtakes its start. The job's
// reference is freed with the source.
void run_on_loop(State& state, GSourceFunc job) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, job, hold(state.self.lock()), release);
    g_source_attach(source, state.context);
    g_source_unref(source);
}

} // namespace

StatusNotifierItem::StatusNotifierItem(std::shared_ptr<State> state) : state_(std::move(state)) {}

StatusNotifierItem::~StatusNotifierItem() {
    // Silences the handlers at once, even while the teardown still waits for its turn on the loop.
    state_->closed = true;
    // On the loop thread the teardown is done directly: waiting for a posted job would block the
    // only thread that can run it.
    if (g_main_context_is_owner(state_->context)) {
        ThreadDefault on_loop(state_->context);
        tear_down(*state_);
        return;
    }
    run_on_loop(*state_, stop_on_loop);
    std::unique_lock lock(state_->mutex);
    // A loop that no longer runs leaves the job queued; the state lives on with it.
    state_->changed.wait_for(lock, loop_answer_time, [&] { return state_->stopped; });
}

const std::string& StatusNotifierItem::bus_name() const {
    return state_->bus_name;
}

Result<std::unique_ptr<StatusNotifierItem>>
create_status_notifier_item(GMainContext* context, StatusItemSpec spec,
                            StatusItemHandlers handlers) {
    if (context == nullptr) {
        return fail("The tray icon has no GLib loop to run on.");
    }
    // The wait below would block the thread that has to run start_on_loop and could end only by
    // timing out.
    if (g_main_context_is_owner(context)) {
        return fail("The tray icon cannot be made on its own loop thread.");
    }
    auto state = std::make_shared<State>();
    state->context = context;
    state->spec = std::move(spec);
    state->handlers = std::move(handlers);
    state->bus_name = next_bus_name();
    // Must be set before run_on_loop, which locks it to give the job its reference.
    state->self = state;
    run_on_loop(*state, start_on_loop);

    std::unique_lock lock(state->mutex);
    // The limit covers the whole creation, from the job's turn on the loop to the watcher's reply.
    if (!state->changed.wait_for(lock, loop_answer_time, [&] { return state->finished; })) {
        // Set while the mutex is still held, so start_on_loop either sees it and makes nothing or
        // has already passed its check, in which case the stop job queued below cleans up after
        // it.
        state->abandoned = true;
        lock.unlock();
        // Whatever the loop does later with the job, it tears down what it made.
        state->closed = true;
        run_on_loop(*state, stop_on_loop);
        return fail("The GLib loop thread does not answer.");
    }
    if (state->failure) {
        return fail(*state->failure);
    }
    // The mutex lives inside the state, so it is let go before the state is handed to the item.
    lock.unlock();
    return std::make_unique<StatusNotifierItem>(std::move(state));
}

// Falls back to 400 ms when there are no GTK settings or the stored time is not positive.
std::chrono::milliseconds desktop_double_click_time() {
    constexpr std::chrono::milliseconds gtk_default{400};
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) {
        return gtk_default;
    }
    gint time = 0;
    g_object_get(settings, "gtk-double-click-time", &time, nullptr);
    return time > 0 ? std::chrono::milliseconds(time) : gtk_default;
}

int menu_icon_size() {
    gint width = 0;
    gint height = 0;
    if (!gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &width, &height)) {
        width = 16;
    }
    // Keeps the icon from getting too small: a theme width of 12 gives 16, while 24 stays 24.
    return std::max(width, 16);
}

} // namespace orlavin::platform
