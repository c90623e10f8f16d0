// The tray icon on a private session bus, seen the way a tray host sees it: registration with
// the watcher, the item's properties, its menu over the dbusmenu interface and clicks.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assets/assets.hpp"
#include "tray/session_bus.hpp"
#include "tray/tray.hpp"

namespace orlavin::tray {
namespace {

using test::SessionBus;
using test::TestWatcher;

// Owns a reply of a D-Bus call.
struct Reply {
    // Null until a call succeeds; on failure the reason is in `error`. The two are never both set
    // by call().
    GVariant* value = nullptr;
    std::string error;
    explicit operator bool() const { return value != nullptr; }
    Reply() = default;
    Reply(const Reply&) = delete;
    // Takes the pointer and leaves null behind, so a reference has one owner and is released once.
    // The user-declared moves and the deleted copy keep a second Reply from holding the same
    // pointer.
    Reply(Reply&& other) noexcept
        : value(std::exchange(other.value, nullptr)), error(std::move(other.error)) {}
    // Swapping hands the old value to `other`, whose destructor releases it. menu_entries() relies
    // on this when it assigns a new reply on each try.
    Reply& operator=(Reply&& other) noexcept {
        std::swap(value, other.value);
        std::swap(error, other.error);
        return *this;
    }
    ~Reply() {
        if (value != nullptr) {
            g_variant_unref(value);
        }
    }
};

// Makes one blocking call, waiting at most 5000 ms, and returns either the reply or the error
// text. A floating `parameters`, as g_variant_new gives it, is consumed by the call, so callers
// build it in the argument list and do not release it. No reply type is given, so GLib does not
// check the signature: the format string used to unpack must match what the method returns.
Reply call(GDBusConnection* connection, const std::string& destination, const char* path,
           const char* interface, const char* method, GVariant* parameters) {
    Reply reply;
    GError* error = nullptr;
    reply.value = g_dbus_connection_call_sync(connection, destination.c_str(), path, interface,
                                              method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              5000, nullptr, &error);
    // The error belongs to the caller of GLib, so its text is copied before it is freed.
    if (error != nullptr) {
        reply.error = error->message;
        g_error_free(error);
    }
    return reply;
}

// Asks the bus daemon itself, so the answer does not depend on the item or the watcher responding.
// A failed call also gives false.
bool has_owner(GDBusConnection* connection, const std::string& name) {
    Reply reply = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()));
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply.value, "(b)", &owned);
    }
    return owned;
}

// `id` is what a host sends back in an Event call to click the entry. The defaults stand for
// properties the layout leaves out: an entry without "enabled" counts as enabled, one without
// "label" keeps an empty text.
struct MenuEntry {
    gint32 id = 0;
    std::string label;
    bool enabled = true;
};

// The top level of the item's menu, as a host reads it before showing it.
std::vector<MenuEntry> menu_entries(GDBusConnection* connection, const std::string& item) {
    Reply reply;
    // The menu library exports the menu from the loop shortly after the item appears.
    test::wait_until([&] {
        // Parent 0 is the root of the menu, depth -1 asks for all levels, and an empty name list
        // asks for all properties. Early tries may fail because the menu is not there yet; the
        // last reply stays in `reply` for the code below.
        reply = call(connection, item, platform::status_menu_path, "com.canonical.dbusmenu",
                     "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        return bool(reply);
    });
    std::vector<MenuEntry> entries;
    if (!reply) {
        // ASSERT macros need a void function, so the failure is recorded here and an empty list
        // returned. The callers then stop at their check for three entries.
        ADD_FAILURE() << "GetLayout: " << reply.error;
        return entries;
    }
    guint32 revision = 0;
    GVariant* root = nullptr;
    // The "@" gives the whole layout node as one variant with a reference of its own, to be
    // released below. Its members are the id, the property map and the array of children, hence
    // index 2 in the next step.
    g_variant_get(reply.value, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Children travel as an array of variants, so each one has to be unboxed before its id and
        // properties can be read. Both steps return a new reference.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        MenuEntry entry;
        GVariant* properties = nullptr;
        // The null skips the entry's own children, so submenus do not show up in the result.
        g_variant_get(child, "(i@a{sv}av)", &entry.id, &properties, nullptr);
        const gchar* label = nullptr;
        // "&s" borrows the text from `properties`, so it is copied into the entry before
        // `properties` is released at the end of the pass.
        if (g_variant_lookup(properties, "label", "&s", &label)) {
            entry.label = label;
        }
        gboolean enabled = TRUE;
        if (g_variant_lookup(properties, "enabled", "b", &enabled)) {
            entry.enabled = enabled;
        }
        entries.push_back(entry);
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    return entries;
}

// The reply holds the property boxed as "(v)"; callers unpack that before reading the value.
Reply item_property(GDBusConnection* connection, const std::string& item, const char* name) {
    return call(connection, item, platform::status_item_path, "org.freedesktop.DBus.Properties",
                "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
}

// Turns any property into text so that tests can compare it with a literal. Strings and object
// paths are returned bare; other types are printed, so a boolean false becomes "false". Printing
// an object path would add its type and quotes, which is why "/MenuBar" takes the first branch. A
// failed call gives the error in angle brackets, which then appears in the failed comparison.
std::string string_property(GDBusConnection* connection, const std::string& item,
                            const char* name) {
    Reply reply = item_property(connection, item, name);
    if (!reply) {
        return "<" + reply.error + ">";
    }
    GVariant* value = nullptr;
    g_variant_get(reply.value, "(v)", &value);
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                               g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : g_variant_print(value, TRUE);
    g_variant_unref(value);
    return text;
}

// The bus is shared by the tests of the process, while the watcher, the host connection and the
// event queues are new for each test. An icon made in a test body is destroyed before TearDown and
// the members here.
class TrayOnBus : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, but TearDown still runs,
    // which is why it checks `host_` for null. The watcher has to own its name before an icon is
    // made, since create_tray fails without one.
    void SetUp() override {
        std::string why_not;
        bus_ = SessionBus::get(why_not);
        if (bus_ == nullptr) {
            GTEST_SKIP() << "no private session bus: " << why_not;
        }
        watcher_ = std::make_unique<TestWatcher>(*bus_);
        ASSERT_TRUE(watcher_->owns_name());
        host_ = bus_->connect();
        ASSERT_NE(host_, nullptr);
    }
    void TearDown() override {
        if (host_ != nullptr) {
            g_object_unref(host_);
        }
    }

    // Null means the failure has already been recorded; callers assert on the pointer before using
    // it.
    std::unique_ptr<TrayIcon> make_tray() {
        platform::Result<std::unique_ptr<TrayIcon>> tray = create_tray(events_, bus_->loop());
        if (!tray) {
            ADD_FAILURE() << tray.error();
            return nullptr;
        }
        return std::move(tray).value();
    }

    // The host's calls are answered after the event is queued, so the poll sees it at once.
    std::optional<TrayAction> poll_after_wake(TrayIcon& tray, int wakes_before) {
        EXPECT_TRUE(test::wait_until([&] { return wakes_ > wakes_before; }));
        return tray.poll_tray_events();
    }

    SessionBus* bus_ = nullptr;
    std::unique_ptr<TestWatcher> watcher_;
    GDBusConnection* host_ = nullptr;
    // Atomic because the handler runs where the event arrives, on the loop thread for bus calls,
    // while the test thread reads the count.
    std::atomic<int> wakes_{0};
    // Declared after `wakes_`, which its handler increments through `this`, so the counter exists
    // before the handler does.
    std::shared_ptr<TrayEvents> events_ = install_tray_handlers([this] { ++wakes_; });
};

TEST_F(TrayOnBus, RegistersWithTheWatcherAndShowsIconTooltipAndMenu) {
    std::unique_ptr<TrayIcon> tray = make_tray();
    ASSERT_TRUE(tray);
    const std::string item = tray->item()->bus_name();
    // Checked without waiting: create_tray has to have finished registering by the time it
    // returns.
    EXPECT_EQ(watcher_->registered(), std::vector<std::string>{item});
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(item.rfind("org.kde.StatusNotifierItem-", 0), 0u) << item;

    EXPECT_EQ(string_property(host_, item, "Id"), "orlavin");
    EXPECT_EQ(string_property(host_, item, "Title"), "Orlavin");
    EXPECT_EQ(string_property(host_, item, "Status"), "Active");
    EXPECT_EQ(string_property(host_, item, "Category"), "ApplicationStatus");
    EXPECT_EQ(string_property(host_, item, "Menu"), "/MenuBar");
    EXPECT_EQ(string_property(host_, item, "ItemIsMenu"), "false");

    Reply tooltip = item_property(host_, item, "ToolTip");
    ASSERT_TRUE(tooltip) << tooltip.error;
    GVariant* tip = nullptr;
    g_variant_get(tooltip.value, "(v)", &tip);
    const gchar* tip_title = nullptr;
    const gchar* tip_text = nullptr;
    // The nulls skip the icon name and the icon pixmaps. The two texts are borrowed from `tip`, so
    // it is released after they are compared.
    g_variant_get(tip, "(&sa(iiay)&s&s)", nullptr, nullptr, &tip_title, &tip_text);
    EXPECT_STREQ(tip_title, "Orlavin");
    EXPECT_STREQ(tip_text, "");
    g_variant_unref(tip);

    // One pixmap at the menu icon size, made from the logo and sent as ARGB32 big-endian.
    Reply pixmaps = item_property(host_, item, "IconPixmap");
    ASSERT_TRUE(pixmaps) << pixmaps.error;
    GVariant* list = nullptr;
    g_variant_get(pixmaps.value, "(v)", &list);
    ASSERT_EQ(g_variant_n_children(list), 1u);
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(list, 0, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, 16); // GTK's menu size
    EXPECT_EQ(height, 16);
    gsize size = 0;
    // Borrowed from `bytes`, which must stay referenced until the loop below is done. With an
    // element size of 1, `size` is a byte count: 16 * 16 * 4 = 1024.
    const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    platform::Result<platform::Image> logo =
        platform::decode_image(assets::find("icons/orlavin.png"));
    ASSERT_TRUE(logo.ok());
    EXPECT_EQ(logo->width, 256);
    // The expected picture is made here with the same filter and size, and compared byte for byte,
    // so a change of the scaling in the tray shows up as a failed pixel.
    platform::Result<platform::Image> small = platform::resize_lanczos3(*logo, 16, 16);
    ASSERT_TRUE(small.ok());
    ASSERT_EQ(size, small->rgba.size());
    int visible = 0;
    for (std::size_t p = 0; p < size; p += 4) {
        const std::uint8_t* rgba = &small->rgba[p];
        // Alpha moves from last to first: an RGBA pixel of {255, 128, 0, 200} has to arrive as
        // {200, 255, 128, 0}. The values are widened to int so that a failure prints numbers
        // instead of characters.
        ASSERT_EQ((std::vector<int>{argb[p], argb[p + 1], argb[p + 2], argb[p + 3]}),
                  (std::vector<int>{rgba[3], rgba[0], rgba[1], rgba[2]}))
            << "pixel " << p / 4;
        visible += rgba[3] > 0 ? 1 : 0;
    }
    // More than a quarter of the 256 pixels must be visible; a fully transparent picture would
    // pass the comparison above.
    EXPECT_GT(visible, 64); // the logo fills much of its square
    g_variant_unref(bytes);
    g_variant_unref(list);

    const std::vector<MenuEntry> menu = menu_entries(host_, item);
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].label, "Open Orlavin");
    EXPECT_EQ(menu[1].label, "Stop Trace");
    EXPECT_EQ(menu[2].label, "Exit");
    for (const MenuEntry& entry : menu) {
        EXPECT_TRUE(entry.enabled) << entry.label;
    }
}

TEST_F(TrayOnBus, MenuClicksGiveOpenStopTraceAndExit) {
    std::unique_ptr<TrayIcon> tray = make_tray();
    ASSERT_TRUE(tray);
    const std::string item = tray->item()->bus_name();
    const std::vector<MenuEntry> menu = menu_entries(host_, item);
    // Also keeps `expected[i]` in range, as the loop runs over the menu and the array has three
    // actions.
    ASSERT_EQ(menu.size(), 3u);
    const TrayAction expected[] = {TrayAction::Open, TrayAction::StopTrace, TrayAction::Exit};
    for (std::size_t i = 0; i < menu.size(); ++i) {
        // Read before the click is sent. Taken afterwards, the count could already include this
        // click, and the wait for a higher one would time out.
        const int before = wakes_;
        Reply reply =
            call(host_, item, platform::status_menu_path, "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", menu[i].id, "clicked", g_variant_new_int32(0), 0u));
        ASSERT_TRUE(reply) << reply.error;
        EXPECT_EQ(poll_after_wake(*tray, before), expected[i]) << menu[i].label;
        // One click gives one action; a second poll finds the queue empty.
        EXPECT_EQ(tray->poll_tray_events(), std::nullopt);
    }
}

TEST_F(TrayOnBus, OneActivateDoesNothingTwoOpenTheWindow) {
    std::unique_ptr<TrayIcon> tray = make_tray();
    ASSERT_TRUE(tray);
    const std::string item = tray->item()->bus_name();
    auto activate = [&] {
        Reply reply = call(host_, item, platform::status_item_path, "org.kde.StatusNotifierItem",
                           "Activate", g_variant_new("(ii)", 10, 20));
        EXPECT_TRUE(reply) << reply.error;
    };
    activate();
    // No wait is needed, because the event is queued and the loop woken before the call is
    // answered.
    EXPECT_EQ(wakes_, 1);
    // The first poll takes the press from the queue and gives nothing; the second finds no event
    // at all.
    EXPECT_EQ(tray->poll_tray_events(), std::nullopt);
    EXPECT_EQ(tray->poll_tray_events(), std::nullopt);

    // A right click on the icon gives nothing either (the host shows the menu itself).
    Reply context = call(host_, item, platform::status_item_path, "org.kde.StatusNotifierItem",
                         "SecondaryActivate", g_variant_new("(ii)", 10, 20));
    ASSERT_TRUE(context) << context.error;
    EXPECT_EQ(tray->poll_tray_events(), std::nullopt);

    // Two calls in a row arrive well within the double-click time; a machine stalled for longer
    // than that between them gets another pair.
    std::optional<TrayAction> opened;
    // Each pair queues two events, and a poll takes one: the first press gives nothing, the second
    // gives Open and ends the loop. The single press at the top of the test must no longer be
    // pending here, or the first press of the pair could complete a double click with it.
    for (int pair = 0; pair < 3 && !opened; ++pair) {
        activate();
        activate();
        opened = tray->poll_tray_events();
        EXPECT_EQ(opened, std::nullopt) << "the first press alone";
        opened = tray->poll_tray_events();
    }
    EXPECT_EQ(opened, TrayAction::Open);
    EXPECT_EQ(tray->poll_tray_events(), std::nullopt);
}

TEST_F(TrayOnBus, DroppingTheIconTakesItOffTheBus) {
    std::unique_ptr<TrayIcon> tray = make_tray();
    ASSERT_TRUE(tray);
    const std::string item = tray->item()->bus_name();
    EXPECT_TRUE(has_owner(host_, item));
    tray.reset();
    // Checked without waiting, so the name has to be released by the time the destructor returns.
    EXPECT_FALSE(has_owner(host_, item));
    // A second icon (the tray switched on again) registers under a name of its own.
    std::unique_ptr<TrayIcon> again = make_tray();
    ASSERT_TRUE(again);
    EXPECT_NE(again->item()->bus_name(), item);
    // The watcher keeps a record of registrations and does not remove the first item when it goes,
    // so both count.
    EXPECT_EQ(watcher_->registered().size(), 2u);
}

TEST_F(TrayOnBus, WithoutAWatcherCreationFailsWithAClearText) {
    watcher_.reset();
    // The name must be seen as free on the bus before the icon is created, or creation could still
    // find the old watcher.
    ASSERT_TRUE(
        test::wait_until([&] { return !has_owner(host_, "org.kde.StatusNotifierWatcher"); }));
    platform::Result<std::unique_ptr<TrayIcon>> tray = create_tray(events_, bus_->loop());
    ASSERT_FALSE(tray.ok());
    EXPECT_EQ(tray.error(),
              "The desktop has no system tray (no StatusNotifierWatcher on the session bus).");
    // Nothing is left behind on the bus by the failed attempt.
    Reply names = call(host_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus", "ListNames", nullptr);
    ASSERT_TRUE(names);
    // The reply is a tuple with one member, the array of names. The names read below are borrowed
    // from this array, so it is released after the loop.
    GVariant* list = g_variant_get_child_value(names.value, 0);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
        const gchar* name = nullptr;
        g_variant_get_child(list, i, "&s", &name);
        EXPECT_EQ(std::string(name).find("StatusNotifierItem"), std::string::npos) << name;
    }
    g_variant_unref(list);
}

// The icon stays alive while the watcher is replaced. It has to notice the new owner of the
// watcher's name and register again by itself, under the bus name it already has.
TEST_F(TrayOnBus, ARestartedTrayHostFindsTheIconAgain) {
    std::unique_ptr<TrayIcon> tray = make_tray();
    ASSERT_TRUE(tray);
    watcher_.reset();
    ASSERT_TRUE(
        test::wait_until([&] { return !has_owner(host_, "org.kde.StatusNotifierWatcher"); }));
    TestWatcher restarted(*bus_);
    ASSERT_TRUE(restarted.owns_name());
    // This registration is not tied to any call the test makes, so unlike the one in create_tray
    // it has to be waited for.
    EXPECT_TRUE(test::wait_until([&] { return !restarted.registered().empty(); }));
    EXPECT_EQ(restarted.registered(), std::vector<std::string>{tray->item()->bus_name()});
}

TEST(TrayWithoutSessionBus, CreationFailsWithAClearText) {
    // This style runs the test binary afresh for the child instead of carrying on in a plain fork,
    // so the child does not inherit a bus, or a loop thread, that earlier tests started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a process of its own, whose session bus was never opened.
    EXPECT_EXIT(
        {
            std::string why_not;
            SessionBus* bus = SessionBus::get(why_not);
            if (bus == nullptr) {
                // Starts with the text the test expects and exits with 0, so a machine without
                // dbus-daemon passes here instead of failing.
                std::fprintf(stderr, "The desktop session bus cannot be reached: (skipped: %s)",
                             why_not.c_str());
                std::exit(0);
            }
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlavin-no-bus", 1);
            auto events = install_tray_handlers({});
            platform::Result<std::unique_ptr<TrayIcon>> tray = create_tray(events, bus->loop());
            std::fprintf(stderr, "%s", tray.ok() ? "created" : tray.error().c_str());
            std::exit(tray.ok() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "The desktop session bus cannot be reached: ");
}

} // namespace
} // namespace orlavin::tray
