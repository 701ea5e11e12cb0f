// The tray and notifications against a private session bus with a stand-in tray host and
// notification server, so the D-Bus signatures meet a real bus daemon.
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "shell/desktop.h"

using namespace tovi::shell;

namespace {

constexpr const char* kHostXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
 </interface>
 <interface name="org.freedesktop.Notifications">
  <method name="Notify">
   <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
   <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
 </interface>
</node>)xml";

// A bus daemon of our own, and on it the tray host and notification server.
struct PrivateBus {
    pid_t daemon = -1;
    GDBusConnection* conn = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    std::string registeredItem;
    std::string registeredSender;
    std::vector<std::string> notified;  // app, icon, title, body

    // The notification server at once; the tray host too unless it comes later (claimWatcher).
    bool start(bool withWatcher = true) {
        int out[2];
        if (::pipe(out) != 0) return false;
        daemon = ::fork();
        if (daemon == 0) {
            ::dup2(out[1], 1);
            if (FILE* quiet = std::fopen("/dev/null", "w")) ::dup2(fileno(quiet), 2);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string address;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
        ::close(out[0]);
        if (address.empty()) return false;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        conn = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (conn == nullptr) return false;
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        g_main_context_push_thread_default(context);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kHostXml, nullptr);
        static const GDBusInterfaceVTable vtable = {onCall, onProperty, nullptr, {}};
        g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[1], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_node_info_unref(info);
        if (!own("org.freedesktop.Notifications") || (withWatcher && !own("org.kde.StatusNotifierWatcher"))) return false;
        g_main_context_pop_thread_default(context);
        thread = std::thread([this] {
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
        return true;
    }

    bool own(const char* name) {
        GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
        if (r == nullptr) return false;
        g_variant_unref(r);
        return true;
    }
    // A tray host that starts after the program.
    bool claimWatcher() { return own("org.kde.StatusNotifierWatcher"); }

    static GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                                gpointer) {
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        return nullptr;
    }

    static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
        auto* bus = static_cast<PrivateBus*>(self);
        std::lock_guard lock(bus->mutex);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* item = nullptr;
            g_variant_get(params, "(&s)", &item);
            bus->registeredItem = item;
            bus->registeredSender = sender;
            g_dbus_method_invocation_return_value(inv, nullptr);
        } else {
            const gchar *app, *icon, *title, *body;
            g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, nullptr, &icon, &title, &body, nullptr, nullptr, nullptr);
            bus->notified = {app, icon, title, body};
            g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
        }
        bus->cv.notify_all();
    }

    GVariant* call(const char* path, const char* iface, const char* method, GVariant* args) {
        return g_dbus_connection_call_sync(conn, registeredSender.c_str(), path, iface, method, args, nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    }

    // A property of the tray item as the host reads it (null when the call fails).
    GVariant* itemProperty(const char* name) {
        GVariant* r = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (r == nullptr) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(r, "(v)", &value);
        g_variant_unref(r);
        return value;
    }

    ~PrivateBus() {
        if (loop != nullptr) {
            g_main_loop_quit(loop);
            if (thread.joinable()) thread.join();
            g_main_loop_unref(loop);
        }
        if (context != nullptr) g_main_context_unref(context);
        if (conn != nullptr) g_object_unref(conn);
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            ::waitpid(daemon, nullptr, 0);
        }
    }
};

}  // namespace

// One test: the process's shared session connection is made once.
TEST(DesktopBus, TrayAndNotificationsSpeakTheirInterfaces) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "GLib's own threads are not instrumented and read as races";
#endif
    // No bus at all: the tray still exists, does nothing, and says so once (and that its icon
    // file is not there).
    {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        std::vector<std::string> logs;
        auto tray = makeStatusNotifierTray("Tovi", {"icon.ico", "Tovi"}, "/x/icon.ico",
                                           [&](const std::string& l) { logs.push_back(l); });
        auto menu = tray->newMenu({{"Exit", [] {}}});
        EXPECT_TRUE(menu->create().ok());
        EXPECT_TRUE(menu->destroy().ok());
        EXPECT_TRUE(tray->destroy().ok());
        ASSERT_EQ(logs.size(), 2u);
        EXPECT_EQ(logs[0].rfind("the tray icon cannot be read: ico: ", 0), 0u) << logs[0];
        EXPECT_EQ(logs[1].rfind("running without a tray: ", 0), 0u) << logs[1];
        sendNotification("Tovi", "t", "b", "/x/icon.ico");  // ignored
    }

    // A session bus whose tray host comes after the program: no tray at first, and the icon
    // registers with the host as soon as it is there.
    PrivateBus bus;
    if (!bus.start(/*withWatcher=*/false)) GTEST_SKIP() << "no dbus-daemon";

    std::mutex logMutex;
    std::vector<std::string> logs;
    const std::string icon = std::string(TOVI_SOURCE_DIR) + "/resources/app/config/icon.ico";
    auto tray = makeStatusNotifierTray("Sorvanta Tovi R Software", {"icon.ico", "Tip text"}, icon,
                                       [&](const std::string& l) {
                                           std::lock_guard lock(logMutex);
                                           logs.push_back(l);
                                       });
    EXPECT_FALSE(tray->shown());
    {
        std::lock_guard lock(logMutex);
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].rfind("running without a tray: no tray host: ", 0), 0u) << logs[0];
    }
    ASSERT_TRUE(bus.claimWatcher());
    {
        std::unique_lock lock(bus.mutex);
        ASSERT_TRUE(bus.cv.wait_for(lock, std::chrono::seconds(10), [&] { return !bus.registeredItem.empty(); }));
        EXPECT_EQ(bus.registeredItem.rfind("org.kde.StatusNotifierItem-", 0), 0u) << bus.registeredItem;
    }
    // The host's answer reaches the tray a moment after the host has the item.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto said = [&] {
        std::lock_guard lock(logMutex);
        return logs.size() >= 2;
    };
    while (!said() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(tray->shown());
    {
        std::lock_guard lock(logMutex);
        ASSERT_EQ(logs.size(), 2u);
        EXPECT_EQ(logs[1], "a tray host appeared: the tray icon is shown");
    }

    // The icon goes as pixels (hosts draw no .ico file): every size up to 128, as ARGB.
    GVariant* pixmaps = bus.itemProperty("IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    std::vector<int> sides;
    for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
        gint32 w = 0, h = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps, i, "(ii@ay)", &w, &h, &bytes);
        gsize n = 0;
        const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
        EXPECT_EQ(n, static_cast<gsize>(w) * h * 4);
        EXPECT_EQ(w, h);
        sides.push_back(w);
        if (w == 16) {
            EXPECT_LT(argb[0], 16) << "a corner, (all but) transparent";
            EXPECT_EQ(argb[(8 * 16 + 8) * 4], 255) << "the middle, opaque";
        }
        g_variant_unref(bytes);
    }
    EXPECT_EQ(sides, (std::vector<int>{128, 96, 80, 72, 64, 48, 32, 24, 16}));
    g_variant_unref(pixmaps);
    GVariant* iconName = bus.itemProperty("IconName");
    ASSERT_NE(iconName, nullptr);
    EXPECT_STREQ(g_variant_get_string(iconName, nullptr), "");
    g_variant_unref(iconName);

    std::mutex m;
    std::condition_variable cv;
    int clicks = 0;
    std::string chosen;
    tray->on(kEventTrayClicked, [&](const Event&) {
        std::lock_guard lock(m);
        ++clicks;
        cv.notify_all();
        return false;
    });
    auto menu = tray->newMenu({{"Configuration", [&] { std::lock_guard l(m); chosen = "Configuration"; cv.notify_all(); }},
                               {"Exit", [&] { std::lock_guard l(m); chosen = "Exit"; cv.notify_all(); }}});
    ASSERT_TRUE(menu->create().ok());

    GVariant* r = bus.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);

    GVariant* tip = bus.itemProperty("ToolTip");
    ASSERT_NE(tip, nullptr);
    const gchar* tipTitle = nullptr;
    g_variant_get(tip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &tipTitle, nullptr);
    EXPECT_STREQ(tipTitle, "Tip text");
    g_variant_unref(tip);

    r = bus.call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_NE(r, nullptr);
    GVariant* layout = g_variant_get_child_value(r, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    std::vector<std::string> labels;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        GVariant* props = g_variant_get_child_value(child, 1);
        const gchar* label = nullptr;
        if (g_variant_lookup(props, "label", "&s", &label)) labels.emplace_back(label);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    EXPECT_EQ(labels, (std::vector<std::string>{"Configuration", "Exit"}));

    r = bus.call("/MenuBar", "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return clicks == 1 && chosen == "Exit"; }))
            << clicks << " " << chosen;
    }

    sendNotification("Sorvanta Tovi R Software", "Title", "Body text", "/data/icon.ico");
    {
        std::lock_guard lock(bus.mutex);
        EXPECT_EQ(bus.notified, (std::vector<std::string>{"Sorvanta Tovi R Software", "/data/icon.ico", "Title", "Body text"}));
    }
    EXPECT_TRUE(tray->destroy().ok());
}
