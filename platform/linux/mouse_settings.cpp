#include "platform/mouse_settings.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include <gio/gio.h>

#include "common/file_io.h"
#include "common/json.h"
#include "platform/paths.h"

namespace tovi::platform {

namespace {

constexpr const char* kSchema = "org.gnome.desktop.peripherals.mouse";
constexpr const char* kSpeed = "speed";
constexpr const char* kAccelProfile = "accel-profile";
constexpr const char* kDoubleClick = "double-click";

// The desktop's speed for the middle of our 1..20 scale.
constexpr std::uint32_t kMiddleSpeed = 10;
constexpr std::uint32_t kMinSpeed = 1;
constexpr std::uint32_t kMaxSpeed = 20;

// Lines and characters per wheel step until the user sets them.
constexpr std::int32_t kDefaultWheelStep = 3;

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct SchemaUnref {
    void operator()(GSettingsSchema* p) const { g_settings_schema_unref(p); }
};
struct SchemaKeyUnref {
    void operator()(GSettingsSchemaKey* p) const { g_settings_schema_key_unref(p); }
};
struct VariantUnref {
    void operator()(GVariant* p) const { g_variant_unref(p); }
};
struct ContextUnref {
    void operator()(GMainContext* p) const { g_main_context_unref(p); }
};
using SettingsPtr = std::unique_ptr<GSettings, GObjectUnref>;
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;
using SchemaKeyPtr = std::unique_ptr<GSettingsSchemaKey, SchemaKeyUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;

std::string quoted(const char* s) { return std::string("\"") + s + "\""; }

// 1..10 evenly onto -1..0 and 10..20 onto 0..1.
double toDesktopSpeed(std::uint32_t speed) {
    const double offset = static_cast<double>(speed) - kMiddleSpeed;
    return speed <= kMiddleSpeed ? offset / (kMiddleSpeed - kMinSpeed)
                                 : offset / (kMaxSpeed - kMiddleSpeed);
}

std::uint32_t fromDesktopSpeed(double value) {
    const double scale = value <= 0 ? kMiddleSpeed - kMinSpeed : kMaxSpeed - kMiddleSpeed;
    const long speed = std::lround(kMiddleSpeed + value * scale);
    if (speed < static_cast<long>(kMinSpeed)) return kMinSpeed;
    if (speed > static_cast<long>(kMaxSpeed)) return kMaxSpeed;
    return static_cast<std::uint32_t>(speed);
}

// The wheel store's records: one per value, so that a damaged value does not hide the other.
struct WheelStore {
    std::int32_t WheelScrollLines = kDefaultWheelStep;
    std::int32_t WheelScrollChars = kDefaultWheelStep;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("WheelScrollLines", &WheelStore::WheelScrollLines),
                          json::field("WheelScrollChars", &WheelStore::WheelScrollChars)};
    }
};
struct WheelLines {
    std::int32_t WheelScrollLines = kDefaultWheelStep;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("WheelScrollLines", &WheelLines::WheelScrollLines)};
    }
};
struct WheelChars {
    std::int32_t WheelScrollChars = kDefaultWheelStep;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("WheelScrollChars", &WheelChars::WheelScrollChars)};
    }
};

}  // namespace

struct SystemMouseSettings::Impl {
    // Change notifications of our settings object go to a context of its own, drained before
    // the object goes, so that they never pile up on a main loop nobody runs.
    ContextPtr context;
    SchemaPtr schema;
    SettingsPtr settings;
    std::filesystem::path wheelStore;  // empty when there is no application-data folder

    ~Impl() {
        drain();
        settings.reset();
        drain();
    }

    void drain() {
        if (!context) return;
        while (g_main_context_iteration(context.get(), FALSE)) {
        }
    }

    Status write(const char* key, GVariant* floating) {
        const VariantPtr value(g_variant_ref_sink(floating));
        const SchemaKeyPtr schemaKey(g_settings_schema_get_key(schema.get(), key));
        // One write and its read-back at a time, so that a write of another thread in between
        // does not look like a lost one.
        static std::mutex writing;
        const std::lock_guard lock(writing);
        if (!g_settings_schema_key_range_check(schemaKey.get(), value.get()))
            return Status::Fail("the desktop's mouse setting " + quoted(key) + " refuses the value " +
                                printed(value.get()));
        if (!g_settings_set_value(settings.get(), key, value.get()))
            return Status::Fail("the desktop's mouse setting " + quoted(key) + " cannot be changed");
        g_settings_sync();
        drain();
        // dconf answers a write at once and drops it later when it cannot reach its service
        // (no session bus): only reading it back tells.
        const VariantPtr kept(g_settings_get_value(settings.get(), key));
        if (!g_variant_equal(kept.get(), value.get()))
            return Status::Fail("the desktop did not keep its mouse setting " + quoted(key) +
                                " (is its settings service reachable?)");
        return Status::Ok();
    }

    static std::string printed(GVariant* value) {
        gchar* text = g_variant_print(value, FALSE);
        std::string out = text;
        g_free(text);
        return out;
    }

    template <class T>
    Result<std::int32_t> readWheel(std::int32_t T::*member) const {
        if (wheelStore.empty()) return Error{"no application-data folder for the mouse wheel settings"};
        if (!pathExists(wheelStore)) return kDefaultWheelStep;
        auto text = readFile(wheelStore);
        if (!text) return Error{text.error()};
        T record;
        if (auto st = json::decode(std::string_view(*text), record); !st)
            return Error{wheelStore.string() + ": " + st.message()};
        return record.*member;
    }

    Status writeWheel(std::int32_t WheelStore::*member, std::int32_t value) {
        if (wheelStore.empty()) return Status::Fail("no application-data folder for the mouse wheel settings");
        // What still decodes of the other value is kept; a damaged store is replaced.
        WheelStore record;
        if (pathExists(wheelStore)) {
            if (auto text = readFile(wheelStore)) (void)json::decode(std::string_view(*text), record);
        }
        record.*member = value;
        if (auto st = createFolders(wheelStore.parent_path()); !st) return st;
        return writeFileAtomic(wheelStore, json::encode(record));
    }
};

SystemMouseSettings::SystemMouseSettings(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SystemMouseSettings::SystemMouseSettings(SystemMouseSettings&&) noexcept = default;
SystemMouseSettings& SystemMouseSettings::operator=(SystemMouseSettings&&) noexcept = default;
SystemMouseSettings::~SystemMouseSettings() = default;

Result<SystemMouseSettings> SystemMouseSettings::open(const Environment& env) {
    // GSettings ends the process on a schema or key it does not know, so both are looked up
    // here first.
    const std::string missing = "the desktop's mouse settings are not available: the GSettings schema " +
                                quoted(kSchema);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return Error{missing + " is not installed (no schemas at all)"};
    SchemaPtr schema(g_settings_schema_source_lookup(source, kSchema, TRUE));
    if (!schema) return Error{missing + " is not installed"};

    const std::pair<const char*, const GVariantType*> keys[] = {
        {kSpeed, G_VARIANT_TYPE_DOUBLE},
        {kAccelProfile, G_VARIANT_TYPE_STRING},  // an enumeration, kept as its nick
        {kDoubleClick, G_VARIANT_TYPE_INT32},
    };
    for (const auto& [name, type] : keys) {
        if (!g_settings_schema_has_key(schema.get(), name))
            return Error{missing + " has no key " + quoted(name)};
        const SchemaKeyPtr key(g_settings_schema_get_key(schema.get(), name));
        if (!g_variant_type_equal(g_settings_schema_key_get_value_type(key.get()), type))
            return Error{missing + " has the key " + quoted(name) + " with another type"};
    }

    auto impl = std::make_unique<Impl>();
    impl->context.reset(g_main_context_new());
    g_main_context_push_thread_default(impl->context.get());
    impl->settings.reset(g_settings_new_full(schema.get(), nullptr, nullptr));
    g_main_context_pop_thread_default(impl->context.get());
    impl->schema = std::move(schema);

    // Without dconf (or another lasting backend) GSettings falls back to one that forgets every
    // change at exit and shares it with nobody: writing there would only pretend to succeed.
    gpointer backend = nullptr;
    g_object_get(impl->settings.get(), "backend", &backend, nullptr);
    const std::string backendType = backend ? G_OBJECT_TYPE_NAME(backend) : "";
    if (backend) g_object_unref(backend);
    if (backendType.empty() || backendType == "GMemorySettingsBackend" ||
        backendType == "GNullSettingsBackend")
        return Error{"the desktop's mouse settings are not available: GSettings has no lasting "
                     "backend here (dconf is missing), so changes would be lost"};

    if (const std::string folder = ownConfigFolder(env); !folder.empty())
        impl->wheelStore = std::filesystem::path(folder) / "mouse-wheel.json";
    return SystemMouseSettings(std::move(impl));
}

Result<std::uint32_t> SystemMouseSettings::mouseSpeed() const {
    const double value = g_settings_get_double(impl_->settings.get(), kSpeed);
    if (!std::isfinite(value)) return Error{"the desktop's pointer speed is not a number"};
    return fromDesktopSpeed(value);
}

Status SystemMouseSettings::setMouseSpeed(std::uint32_t speed) {
    if (speed < kMinSpeed || speed > kMaxSpeed)
        return Status::Fail("pointer speed " + std::to_string(speed) + " is outside 1 to 20");
    return impl_->write(kSpeed, g_variant_new_double(toDesktopSpeed(speed)));
}

Result<bool> SystemMouseSettings::pointerAccuracy() const {
    gchar* profile = g_settings_get_string(impl_->settings.get(), kAccelProfile);
    const std::string nick = profile ? profile : "";
    g_free(profile);
    if (nick == "adaptive" || nick == "default") return true;
    if (nick == "flat") return false;
    return Error{"the desktop's acceleration profile " + quoted(nick.c_str()) + " is not known"};
}

Status SystemMouseSettings::setPointerAccuracy(bool on) {
    return impl_->write(kAccelProfile, g_variant_new_string(on ? "adaptive" : "flat"));
}

Result<std::int32_t> SystemMouseSettings::wheelScrollLines() const {
    return impl_->readWheel(&WheelLines::WheelScrollLines);
}

Status SystemMouseSettings::setWheelScrollLines(std::int32_t lines) {
    return impl_->writeWheel(&WheelStore::WheelScrollLines, lines);
}

Result<std::int32_t> SystemMouseSettings::wheelScrollChars() const {
    return impl_->readWheel(&WheelChars::WheelScrollChars);
}

Status SystemMouseSettings::setWheelScrollChars(std::int32_t chars) {
    return impl_->writeWheel(&WheelStore::WheelScrollChars, chars);
}

Result<std::uint32_t> SystemMouseSettings::doubleClickTime() const {
    const gint value = g_settings_get_int(impl_->settings.get(), kDoubleClick);
    if (value < 0) return Error{"the desktop's double-click time " + std::to_string(value) + " is negative"};
    return static_cast<std::uint32_t>(value);
}

Status SystemMouseSettings::setDoubleClickTime(std::uint32_t milliseconds) {
    if (milliseconds > static_cast<std::uint32_t>(std::numeric_limits<gint>::max()))
        return Status::Fail("double-click time " + std::to_string(milliseconds) +
                            " ms is more than the desktop can keep");
    return impl_->write(kDoubleClick, g_variant_new_int32(static_cast<gint>(milliseconds)));
}

}  // namespace tovi::platform
