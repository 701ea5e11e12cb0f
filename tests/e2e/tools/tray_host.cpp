// A tray host for the window tests: a StatusNotifierWatcher that says a host shows its items,
// on the session bus of $DBUS_SESSION_BUS_ADDRESS. Prints "ready", then "item <bus name>" for
// each item that registers; ends when its standard input closes.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace {

constexpr const char* kWatcherXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
</node>)xml";

void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        // An item names its bus name or only its object path (then the sender is the name).
        std::printf("item %s\n", service != nullptr && service[0] == '/' ? sender : service);
        std::fflush(stdout);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return nullptr;
}

}  // namespace

int main() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "tray_host: %s\n", error ? error->message : "no session bus");
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {onCall, onProperty, nullptr, {}};
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (owned == nullptr) {
        std::fprintf(stderr, "tray_host: %s\n", error ? error->message : "name not owned");
        return 1;
    }
    g_variant_unref(owned);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread stdinWatch([loop] {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        g_main_loop_quit(loop);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    g_main_loop_run(loop);
    stdinWatch.join();
    g_main_loop_unref(loop);
    g_dbus_node_info_unref(info);
    g_object_unref(bus);
    return 0;
}
