#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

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

// Runs `work` on a thread of its own for which file permissions apply, as they do for a user
// (capabilities are per thread: a root test drops the ones that pass over them there alone).
template <class F>
void withFilePermissions(F work) {
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        if (::syscall(SYS_capget, &header, caps) == 0) {
            const std::uint32_t passOver = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
            caps[0].effective &= ~passOver;
            caps[0].permitted &= ~passOver;   // access() takes root's permitted ones back
            (void)::syscall(SYS_capset, &header, caps);
        }
        work();
    }).join();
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

TEST(BrowserProfile, AFileWeMayNotReadOrWriteIsReplacedAndTheStartGoesOn) {
    const std::string owned = std::string(R"({"browser":{"custom_chrome_frame":false},)") + kOwned;
    const std::string zoomed = R"({"partition":{"per_host_zoom_levels":{"x":{"tovi.invalid":{"zoom_level":2}}}},"y":1})";
    struct Case {
        mode_t mode;
        std::string before, after;
    } cases[] = {
        // Unreadable: what it held is lost with it, so the defaults come again.
        {0000, zoomed, owned + R"(,"credentials_enable_service":false})"},
        {0200, zoomed, owned + R"(,"credentials_enable_service":false})"},
        // Read-only, holding a zoom level: read, and put back without it.
        {0444, zoomed, owned + R"(,"partition":{},"y":1})"},
    };
    for (const auto& c : cases) {
        test::TempDir d;
        const fs::path prefs = d.path / kPrefs;
        const fs::path defaults = d.path / "defaults";
        std::ofstream(defaults) << R"({"credentials_enable_service":false})";
        fs::create_directories(prefs.parent_path());
        std::ofstream(prefs) << c.before;
        ASSERT_EQ(::chmod(prefs.c_str(), c.mode), 0);

        tovi::Status st = tovi::Status::Ok();
        bool readable = true;
        withFilePermissions([&] {
            readable = ::access(prefs.c_str(), R_OK) == 0;
            st = enforceOwnedPreferences(d.path, kPrefs, defaults);
        });
        EXPECT_EQ(readable, (c.mode & 0400) != 0) << "permissions did not apply, mode " << std::oct << c.mode;
        EXPECT_TRUE(st.ok()) << std::oct << c.mode << ": " << st.message();
        EXPECT_EQ(json::parse(readText(prefs), nullptr, false), json::parse(c.after)) << std::oct << c.mode;
        struct stat now {};
        ASSERT_EQ(::stat(prefs.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 0600, 0600u) << std::oct << c.mode;
    }
}
