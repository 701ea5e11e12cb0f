#include <gio/gio.h>

#include "shell/desktop.h"
#include "shell/session_bus.h"

namespace tovi::shell {

namespace {
// How long a notification may take to reach the bus, and then to be taken by its server.
constexpr auto kNotifyWait = std::chrono::seconds(3);
}  // namespace

void sendNotification(const std::string& appName, const std::string& title, const std::string& body,
                      const std::string& iconPath) {
    const auto connected = connectSessionBus(kNotifyWait);
    if (!connected) return;
    GDBusConnection* bus = connected->get();
    GError* error = nullptr;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", appName.c_str(), 0u, iconPath.c_str(), title.c_str(), body.c_str(), &actions,
                      &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(std::chrono::milliseconds(kNotifyWait).count()),
        nullptr, &error);
    if (reply != nullptr) g_variant_unref(reply);
    g_clear_error(&error);  // no notification service: nothing to show it with
}

}  // namespace tovi::shell
