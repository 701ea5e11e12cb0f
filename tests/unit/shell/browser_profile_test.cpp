#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "shell/browser_profile.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tovi::shell;

namespace {

constexpr const char* kOwned = R"("download_restrictions":3,"printing":{"enabled":false})";
const fs::path kPrefs = fs::path("Default") / "Preferences";

std::string readText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(BrowserProfile, OwnedSettingsAreSetAndEverythingElseKept) {
    const std::string owned = kOwned;
    struct Case {
        std::string before, after;
        bool changed;
    } cases[] = {
        // An older profile: the settings are added, everything else kept.
        {R"({"browser":{"has_seen_welcome_page":true},"x":1})",
         R"({"browser":{"custom_chrome_frame":false,"has_seen_welcome_page":true},)" + owned + R"(,"x":1})", true},
        {R"({"browser":{"custom_chrome_frame":true}})", R"({"browser":{"custom_chrome_frame":false},)" + owned + "}", true},
        {R"({"browser":7,"printing":"yes","download_restrictions":0})",
         R"({"browser":{"custom_chrome_frame":false},)" + owned + "}", true},
        // A zoom level for the app's origin, a default one, and those of an older profile: gone,
        // with whatever else those sections hold.
        {R"({"browser":{"custom_chrome_frame":false},)" + owned +
             R"(,"partition":{"per_host_zoom_levels":{"x":{"tovi.invalid":{"zoom_level":1.5}}},"default_zoom_level":{"x":2.0},"y":1}})",
         R"({"browser":{"custom_chrome_frame":false},)" + owned + R"(,"partition":{"y":1}})", true},
        {R"({"browser":{"custom_chrome_frame":false},)" + owned +
             R"(,"profile":{"per_host_zoom_levels":{"tovi.invalid":0.5},"default_zoom_level":1.0,"name":"p"}})",
         R"({"browser":{"custom_chrome_frame":false},)" + owned + R"(,"profile":{"name":"p"}})", true},
        // Already so.
        {R"({"browser":{"custom_chrome_frame":false},)" + owned + "}",
         R"({"browser":{"custom_chrome_frame":false},)" + owned + "}", false},
    };
    for (const auto& c : cases) {
        json prefs = json::parse(c.before);
        EXPECT_EQ(applyOwnedPreferences(prefs), c.changed) << c.before;
        EXPECT_EQ(prefs, json::parse(c.after)) << c.before;
    }
}

TEST(BrowserProfile, TheFileIsRewrittenOnlyWhenSomethingChanged) {
    test::TempDir d;
    const fs::path prefs = d.path / "Default" / "Preferences";
    const fs::path defaults = d.path / "defaults";
    std::ofstream(defaults) << R"({"credentials_enable_service":false})";
    const std::string expected =
        R"({"browser":{"custom_chrome_frame":false},"credentials_enable_service":false,)" + std::string(kOwned) + "}";

    // Missing: the defaults with the owned settings.
    ASSERT_TRUE(enforceOwnedPreferences(d.path, kPrefs, defaults).ok());
    EXPECT_EQ(readText(prefs), expected);

    // As it should be: left alone (the same file, not written anew).
    struct stat before {};
    ASSERT_EQ(::stat(prefs.c_str(), &before), 0);
    ASSERT_TRUE(enforceOwnedPreferences(d.path, kPrefs, defaults).ok());
    struct stat after {};
    ASSERT_EQ(::stat(prefs.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // Not the browser's JSON (which the browser would start afresh, with its own title bar):
    // the defaults again.
    for (const char* broken : {"not json", "[1]", ""}) {
        std::ofstream(prefs, std::ios::trunc) << broken;
        ASSERT_TRUE(enforceOwnedPreferences(d.path, kPrefs, defaults).ok());
        EXPECT_EQ(readText(prefs), expected) << broken;
    }

    // A zoom level written by hand is gone at the next start.
    std::ofstream(prefs, std::ios::trunc) << R"({"partition":{"per_host_zoom_levels":{"x":{"tovi.invalid":{"zoom_level":3}}}}})";
    ASSERT_TRUE(enforceOwnedPreferences(d.path, kPrefs, defaults).ok());
    EXPECT_EQ(json::parse(readText(prefs)),
              json::parse(R"({"browser":{"custom_chrome_frame":false},)" + std::string(kOwned) + R"(,"partition":{}})"));
}

TEST(BrowserProfile, WithoutTheRuntimeAMissingProfileIsAnError) {
    test::TempDir d;
    const auto st = enforceOwnedPreferences(d.path, kPrefs, d.path / "no-defaults");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), "the shell's runtime is missing: " + (d.path / "no-defaults").string());
    EXPECT_FALSE(fs::exists(d.path / "Default"));
}
