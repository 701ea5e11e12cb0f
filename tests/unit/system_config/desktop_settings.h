// The desktop's side of the mouse settings for the tests: GSettings' keyfile backend in a
// folder of the test run, and direct access to the keys the way the desktop's own control
// panel changes them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "tests/unit/core/temp_dir.h"

namespace tovi::test {

inline constexpr const char* kMouseSchema = "org.gnome.desktop.peripherals.mouse";

// GSettings reads its backend choice once, at the first use in the process, so this has to
// be in place before any test runs.
class KeyfileBackend : public testing::Environment {
public:
    void SetUp() override {
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        ::setenv("XDG_CONFIG_HOME", home().path().c_str(), 1);
        ::unsetenv("APPDATA");
    }

    static std::filesystem::path keyfile() {
        return std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "glib-2.0/settings/keyfile";
    }

private:
    // Static, so that it goes also when a child process of a death test ends by exit().
    static TempDir& home() {
        static TempDir dir;
        return dir;
    }
};

// The mouse keys as the desktop sees them.
class Desktop {
public:
    Desktop() : settings_(g_settings_new(kMouseSchema)) {}
    ~Desktop() { g_object_unref(settings_); }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    double speed() const { return g_settings_get_double(settings_, "speed"); }
    std::string accelProfile() const {
        gchar* s = g_settings_get_string(settings_, "accel-profile");
        std::string out = s;
        g_free(s);
        return out;
    }
    int doubleClick() const { return g_settings_get_int(settings_, "double-click"); }

    void setSpeed(double v) { EXPECT_TRUE(g_settings_set_double(settings_, "speed", v)); g_settings_sync(); }
    void setAccelProfile(const char* v) {
        EXPECT_TRUE(g_settings_set_string(settings_, "accel-profile", v));
        g_settings_sync();
    }
    void setDoubleClick(int v) { EXPECT_TRUE(g_settings_set_int(settings_, "double-click", v)); g_settings_sync(); }

private:
    GSettings* settings_;
};

}  // namespace tovi::test
