// The tray icon as a StatusNotifierItem with a com.canonical.dbusmenu menu, on the session
// bus. D-Bus calls from the tray host are served on a thread of the tray's own. The item
// registers with the StatusNotifierWatcher whenever one appears on the bus (a panel that starts
// after the program, or starts again), and its icon goes as pixels, which every host draws.
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/ico.h"
#include "shell/desktop.h"
#include "shell/event_hub.h"
#include "shell/session_bus.h"
#include "shell/thread_set.h"

namespace tovi::shell {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// A host appearing or vanishing under this name starts or ends the item's registration.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// Icons up to this size go to the host; panels draw 16 to 64 pixels.
constexpr std::uint32_t kLargestTrayIcon = 128;
// How long the start waits to learn whether a tray host is there.
constexpr auto kWatcherWait = std::chrono::seconds(3);

// Introspection data for the item registered at kItemPath in start; of its methods only Activate
// has an effect, in onItemCall.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
 </interface>
</node>)xml";

// Introspection data for the menu at kMenuPath, served by onMenuCall and onMenuProperty.
constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="Status" type="s" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
 </interface>
</node>)xml";

class SniTray;

// Holds the tray only weakly, so a menu that outlives its tray changes nothing on create or
// destroy. Its items are copied into the tray when it is created.
class SniMenu : public TrayMenu {
public:
    SniMenu(std::shared_ptr<SniTray> tray, std::vector<MenuItem> items) : tray_(std::move(tray)), items_(std::move(items)) {}
    Status create() override;
    Status destroy() override;
    const std::vector<MenuItem>& items() const { return items_; }

private:
    std::weak_ptr<SniTray> tray_;
    std::vector<MenuItem> items_;
};

class SniTray : public StatusTray, public std::enable_shared_from_this<SniTray> {
public:
    SniTray(std::string appName, TrayOptions options, std::string iconPath, Logger log)
        : appName_(std::move(appName)), options_(std::move(options)), iconPath_(std::move(iconPath)), log_(std::move(log)) {}
    ~SniTray() override { shutdown(); }

    void start();
    Status destroy() override {
        shutdown();
        return Status::Ok();
    }
    std::shared_ptr<TrayMenu> newMenu(std::vector<MenuItem> items) override {
        return std::make_shared<SniMenu>(shared_from_this(), std::move(items));
    }
    void on(std::string_view event, Listener listener) override { events_.on(event, std::move(listener)); }

    // True only when the watcher took the item and also says a host is registered. The blocking
    // call waits at most 1000 ms, and lifeMutex_ keeps shutdown from freeing bus_ while it runs.
    bool shown() override {
        std::lock_guard lock(lifeMutex_);
        if (bus_ == nullptr || !registered()) return false;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        if (reply == nullptr) return false;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        const bool hosted = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                            g_variant_get_boolean(value);
        if (value != nullptr) g_variant_unref(value);
        g_variant_unref(reply);
        return hosted;
    }

    // The new revision tells hosts to fetch the layout again. The signal goes out after mutex_ is
    // released.
    void attach(const SniMenu* menu) {
        {
            std::lock_guard lock(mutex_);
            menu_ = menu->items();
            ++revision_;
        }
        layoutUpdated();
    }
    void detach(const SniMenu* menu) {
        {
            std::lock_guard lock(mutex_);
            // Clears only when the attached menu has as many items as this one; otherwise the
            // tray's menu stays as it is.
            if (menu_.size() != menu->items().size()) return;
            menu_.clear();
            ++revision_;
        }
        layoutUpdated();
    }

private:
    // Runs on the tray's thread. Every method gets an empty reply, unknown ones included; only
    // Activate emits the tray-clicked event.
    static void onItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
        auto* tray = static_cast<SniTray*>(self);
        if (g_strcmp0(method, "Activate") == 0) tray->events_.emit(Event{std::string(kEventTrayClicked), {}});
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    // IconName is empty, so hosts draw IconPixmap. That property gets a new reference, because
    // GDBus consumes the value returned here. The tooltip carries no images, only the options'
    // tooltip text as its title.
    static GVariant* onItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError**, gpointer self) {
        auto* tray = static_cast<SniTray*>(self);
        if (g_strcmp0(name, "Category") == 0) return g_variant_new_string("ApplicationStatus");
        if (g_strcmp0(name, "Id") == 0 || g_strcmp0(name, "Title") == 0) return g_variant_new_string(tray->appName_.c_str());
        if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("Active");
        if (g_strcmp0(name, "IconName") == 0) return g_variant_new_string("");
        if (g_strcmp0(name, "IconPixmap") == 0) return g_variant_ref(tray->pixmaps_);
        if (g_strcmp0(name, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
        if (g_strcmp0(name, "Menu") == 0) return g_variant_new_object_path(kMenuPath);
        if (g_strcmp0(name, "ToolTip") == 0) {
            GVariantBuilder pixmaps;
            g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
            return g_variant_new("(sa(iiay)ss)", "", &pixmaps, tray->options_.tooltip.c_str(), "");
        }
        return nullptr;
    }

    // Id 0 is the root, which shows its children as a submenu. Ids 1 to n map to menu_[id - 1];
    // with three items, id 2 is menu_[1]. Any other id gets an empty property set. The caller
    // holds mutex_.
    GVariant* itemProperties(int id) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        if (id == 0) {
            g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
        } else if (id > 0 && static_cast<std::size_t>(id) <= menu_.size()) {
            g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(menu_[id - 1].label.c_str()));
            g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
            g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&props);
    }

    static void onMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
        auto* tray = static_cast<SniTray*>(self);
        // Held for the whole call, so a layout, its revision and a clicked item all come from one
        // menu, even while attach or detach run.
        std::unique_lock lock(tray->mutex_);
        // parentId, depth and property names are ignored: the reply is always the whole one-level
        // tree under root 0.
        if (g_strcmp0(method, "GetLayout") == 0) {
            GVariantBuilder children;
            g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
            for (std::size_t i = 1; i <= tray->menu_.size(); ++i) {
                GVariantBuilder none;
                g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
                g_variant_builder_add(&children, "v",
                                      g_variant_new("(i@a{sv}av)", static_cast<int>(i), tray->itemProperties(static_cast<int>(i)), &none));
            }
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u(i@a{sv}av))", tray->revision_, 0, tray->itemProperties(0), &children));
        } else if (g_strcmp0(method, "GetGroupProperties") == 0) {
            GVariantIter* ids = nullptr;
            // Only the ids are read; the requested property names are skipped, and each id gets
            // all its properties.
            g_variant_get(params, "(ai@as)", &ids, nullptr);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            int id = 0;
            while (ids != nullptr && g_variant_iter_next(ids, "i", &id)) {
                g_variant_builder_add(&out, "(i@a{sv})", id, tray->itemProperties(id));
            }
            if (ids != nullptr) g_variant_iter_free(ids);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
        } else if (g_strcmp0(method, "GetProperty") == 0) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_string("")));
        } else if (g_strcmp0(method, "Event") == 0) {
            gint32 id = 0;
            const gchar* eventId = nullptr;
            // The event's data and timestamp are skipped; only a click on an existing item acts.
            g_variant_get(params, "(i&svu)", &id, &eventId, nullptr, nullptr);
            if (g_strcmp0(eventId, "clicked") == 0 && id > 0 && static_cast<std::size_t>(id) <= tray->menu_.size()) {
                auto click = tray->menu_[id - 1].onClick;
                // The click runs on a thread of its own, so a slow job holds neither this D-Bus
                // thread nor mutex_.
                if (click) tray->clicks_.spawn(std::move(click));
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (g_strcmp0(method, "AboutToShow") == 0) {
            // False: hosts learn of every change through LayoutUpdated, so nothing needs
            // refreshing before showing.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }
    // Version 3 of the dbusmenu protocol; the status is always normal.
    static GVariant* onMenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError**, gpointer) {
        if (g_strcmp0(name, "Version") == 0) return g_variant_new_uint32(3);
        if (g_strcmp0(name, "Status") == 0) return g_variant_new_string("normal");
        return nullptr;
    }

    // Reads the revision under mutex_ and emits outside it. The signal has no destination, so
    // every listener hears it, and parent 0 marks the whole tree as changed. Without a bus nothing
    // is sent.
    void layoutUpdated() {
        guint32 revision = 0;
        {
            std::lock_guard lock(mutex_);
            revision = revision_;
        }
        if (bus_ != nullptr) {
            g_dbus_connection_emit_signal(bus_, nullptr, kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
                                          g_variant_new("(ui)", revision, 0), nullptr);
        }
    }

    void unavailable(const std::string& why) {
        if (log_) log_("running without a tray: " + why);
    }

    // The icon's images as the host wants them: width, height, and ARGB in network byte order.
    void loadIcon() {
        // When the file cannot be read, pixmaps_ is still an empty array, never null, so the
        // IconPixmap property always has a value.
        GVariantBuilder images;
        g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
        auto decoded = platform::decodeIcoFile(iconPath_);
        if (!decoded && log_) log_("the tray icon cannot be read: " + decoded.error());
        if (decoded) {
            for (const platform::RgbaImage& image : decoded.value()) {
                // Images above 128 pixels on either side are left out.
                if (image.width > kLargestTrayIcon || image.height > kLargestTrayIcon) continue;
                std::vector<std::uint8_t> argb(image.pixels.size());
                // Each RGBA pixel becomes ARGB: R=0x10, G=0x20, B=0x30, A=0xFF gives FF 10 20 30.
                // The bound stops before a partial pixel, whose bytes stay zero.
                for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
                    argb[i] = image.pixels[i + 3];
                    argb[i + 1] = image.pixels[i];
                    argb[i + 2] = image.pixels[i + 1];
                    argb[i + 3] = image.pixels[i + 2];
                }
                // The bytes are copied into the variant, so argb may go away after this.
                GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
                g_variant_builder_add(&images, "(ii@ay)", static_cast<gint32>(image.width),
                                      static_cast<gint32>(image.height), bytes);
            }
        }
        // ref_sink turns the floating result into a reference of its own, which shutdown drops.
        pixmaps_ = g_variant_ref_sink(g_variant_builder_end(&images));
    }

    bool registered() {
        std::lock_guard lock(stateMutex_);
        return registered_;
    }

    // On the tray's thread: a watcher took the name (at start, or later). The item registers
    // with it; the answer comes on this thread too.
    // One more thing of GLib's that holds the bus connection for the tray, or one less.
    void hold() {
        std::lock_guard lock(stateMutex_);
        ++holds_;
    }
    // GLib's destroy notify for the name owning and the watch, also called at the end of
    // onRegistered. It wakes shutdown, which waits for holds_ to reach zero.
    static void release(gpointer self) {
        auto* tray = static_cast<SniTray*>(self);
        {
            std::lock_guard lock(tray->stateMutex_);
            --tray->holds_;
        }
        tray->stateCv_.notify_all();
    }

    // Each appearance takes a hold that onRegistered gives back, so shutdown waits for the
    // registration's outcome; cancel_ cuts a call still under way short.
    static void onWatcherAppeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
        auto* tray = static_cast<SniTray*>(self);
        tray->hold();
        g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", tray->itemName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               tray->cancel_, onRegistered, self);
    }

    static void onRegistered(GObject* bus, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        // A call cancelled by shutdown changes no state. With no error this test is false too, so
        // a success also settles; release always comes last.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            static_cast<SniTray*>(self)->settle(reply != nullptr, error ? error->message : "");
        }
        if (reply != nullptr) g_variant_unref(reply);
        g_clear_error(&error);
        release(self);
    }

    // Also called at once on start when no watcher owns the name, which ends start's wait with no
    // host.
    static void onWatcherVanished(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<SniTray*>(self)->settle(false, "no StatusNotifierWatcher on the session bus");
    }

    // Whether the watcher has the item now. The start says so in the log; a change after the
    // start is said when it comes.
    void settle(bool registered, const std::string& why) {
        // An answer before start has reported is only recorded; start's report includes it.
        bool started = false;
        bool was = false;
        {
            std::lock_guard lock(stateMutex_);
            started = reported_;
            was = registered_;
            registered_ = registered;
            settled_ = true;
            why_ = why;
        }
        stateCv_.notify_all();
        // After start's report only changes are logged. For example, a start that found no host
        // and then sees one register logs that the icon is shown.
        if (!started || was == registered || !log_) return;
        if (registered) log_("a tray host appeared: the tray icon is shown");
        else unavailable("no tray host: " + why);
    }

    // lifeMutex_ keeps shown out while pointers are freed. Every pointer and id ends at null or
    // zero, so a second call (destroy, then the destructor) does nothing.
    void shutdown() {
        std::lock_guard lock(lifeMutex_);
        if (cancel_ != nullptr) g_cancellable_cancel(cancel_);
        // The name the tray owns, its watch of the tray host and a registration on its way hold
        // the bus connection until GLib has let them go on the tray's own context: it runs until
        // then, or the connection (the process's shared session bus) would stay behind.
        if (ownerId_ != 0) g_bus_unown_name(ownerId_);
        if (watchId_ != 0) g_bus_unwatch_name(watchId_);
        // The release callbacks run on the tray's thread, so it keeps running while this waits, at
        // most kWatcherWait, for every hold to be given back.
        if (thread_.joinable()) {
            std::unique_lock state(stateMutex_);
            stateCv_.wait_for(state, kWatcherWait, [this] { return holds_ == 0; });
        }
        // Quitting and joining first means no callback runs while the objects are unregistered and
        // the bus is let go.
        if (loop_ != nullptr) {
            g_main_loop_quit(loop_);
            if (thread_.joinable()) thread_.join();
        }
        if (bus_ != nullptr) {
            if (itemId_ != 0) g_dbus_connection_unregister_object(bus_, itemId_);
            if (menuId_ != 0) g_dbus_connection_unregister_object(bus_, menuId_);
            // Sends what is still queued, such as the unregistering and the last signals, before
            // the connection is dropped.
            g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        itemId_ = menuId_ = ownerId_ = watchId_ = 0;
        {
            std::lock_guard state(stateMutex_);
            registered_ = false;
        }
        bus_ = nullptr;
        if (pixmaps_ != nullptr) g_variant_unref(pixmaps_);
        pixmaps_ = nullptr;
        if (cancel_ != nullptr) g_object_unref(cancel_);
        cancel_ = nullptr;
        if (loop_ != nullptr) g_main_loop_unref(loop_);
        if (context_ != nullptr) g_main_context_unref(context_);
        loop_ = nullptr;
        context_ = nullptr;
    }

    std::string appName_;
    TrayOptions options_;
    std::string iconPath_;
    Logger log_;
    EventHub events_;
    ThreadSet clicks_;
    std::mutex mutex_;                 // menu and revision
    std::vector<MenuItem> menu_;
    guint32 revision_ = 1;
    // Serialises shown with shutdown, both of which use bus_.
    std::mutex lifeMutex_;
    GDBusConnection* bus_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    // Zero means not registered, not owned or not watched.
    guint itemId_ = 0, menuId_ = 0, ownerId_ = 0, watchId_ = 0;
    // The bus name the item owns and registers with the watcher; it carries the process id.
    std::string itemName_;
    GVariant* pixmaps_ = nullptr;        // the IconPixmap property
    GCancellable* cancel_ = nullptr;     // a registration still on its way when the tray goes
    std::mutex stateMutex_;              // the two below; never held while calling out
    std::condition_variable stateCv_;
    bool registered_ = false;   // the watcher took the item
    bool settled_ = false;      // the first answer about the watcher came
    bool reported_ = false;     // the start said whether there is a tray
    std::string why_;           // why the watcher does not have the item
    int holds_ = 0;             // GLib's holds on the bus connection for the tray (hold, release)

    // Lets the factory build the tray and call start.
    friend std::shared_ptr<StatusTray> tovi::shell::makeStatusNotifierTray(const std::string&, const TrayOptions&,
                                                                     const std::string&, const Logger&);
};

// The tray copies the items, so changing this menu's own items afterwards does not reach the host.
Status SniMenu::create() {
    auto tray = tray_.lock();
    if (tray) tray->attach(this);
    return Status::Ok();
}

Status SniMenu::destroy() {
    auto tray = tray_.lock();
    if (tray) tray->detach(this);
    return Status::Ok();
}

// Without a session bus the tray stays inert: bus_ stays null, so no signal is sent and shown is
// false.
void SniTray::start() {
    loadIcon();
    // One wait in all for the bus and then its tray host: a bus that takes the connection and
    // never answers leaves the program without a tray, not without a start.
    const auto deadline = std::chrono::steady_clock::now() + kWatcherWait;
    auto bus = connectSessionBus(kWatcherWait);
    if (!bus) {
        unavailable("no session bus: " + bus.error());
        return;
    }
    // The tray takes the connection over; shutdown drops it.
    bus_ = bus->release();
    GError* error = nullptr;
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // The name owning and the watch take their callbacks' context from the thread default at the
    // time of the call, so both deliver them on context_.
    g_main_context_push_thread_default(context_);
    static const GDBusInterfaceVTable itemVtable = {onItemCall, onItemProperty, nullptr, {}};
    static const GDBusInterfaceVTable menuVtable = {onMenuCall, onMenuProperty, nullptr, {}};
    GDBusNodeInfo* item = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    GDBusNodeInfo* menu = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
    // Failures are dropped: a failed registration leaves its id at zero, which shutdown skips.
    itemId_ = g_dbus_connection_register_object(bus_, kItemPath, item->interfaces[0], &itemVtable, this, nullptr, &error);
    g_clear_error(&error);
    menuId_ = g_dbus_connection_register_object(bus_, kMenuPath, menu->interfaces[0], &menuVtable, this, nullptr, &error);
    g_clear_error(&error);
    g_dbus_node_info_unref(item);
    g_dbus_node_info_unref(menu);
    itemName_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    // Given back through release when GLib lets go of the name owning.
    hold();
    ownerId_ = g_bus_own_name_on_connection(bus_, itemName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                            this, release);
    cancel_ = g_cancellable_new();
    // Its callbacks run on the tray's thread: at once for the watcher there is (or is not),
    // then whenever the name changes hands.
    hold();
    watchId_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              onWatcherAppeared, onWatcherVanished, this, release);
    g_main_context_pop_thread_default(context_);
    // From here on the D-Bus calls, properties and watcher callbacks all run on this thread.
    thread_ = std::thread([ctx = context_, loop = loop_] {
        g_main_context_push_thread_default(ctx);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(ctx);
    });

    // The wait shares its deadline with the bus connection: when connecting took one second, the
    // host gets the two seconds left.
    std::unique_lock lock(stateMutex_);
    stateCv_.wait_until(lock, deadline, [this] { return settled_; });
    // Set under the lock, so each later settle logs its change, and none counts both here and
    // later.
    reported_ = true;
    const bool hosted = registered_;
    const std::string why = settled_ ? why_ : "the session bus did not answer";
    lock.unlock();
    if (!hosted) unavailable("no tray host: " + why + " (the icon is shown once a tray host appears)");
}

}  // namespace

// The tray is returned even without a bus or host; it shows its icon once a host appears.
std::shared_ptr<StatusTray> makeStatusNotifierTray(const std::string& appName, const TrayOptions& options,
                                             const std::string& iconPath, const Logger& log) {
    auto tray = std::make_shared<SniTray>(appName, options, iconPath, log);
    tray->start();
    return tray;
}

}  // namespace tovi::shell
