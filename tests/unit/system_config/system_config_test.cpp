/*
 * Tests core::getSystemConfig and core::setSystemConfig, which carry a five-field SystemConfig
 * between the desktop's mouse keys in GSettings and a JSON wheel store under the config folder
 * named by a platform::Environment. The desktop keys live in one keyfile for the whole process, so
 * they carry over from test to test, while each fixture gets a fresh folder for the wheel store.
 * The tests expect writes in a fixed order (speed, accuracy, wheel values, then double-click),
 * stopping at the first refusal. They also cover speed mapping, damaged or missing stores,
 * concurrent calls and, in child processes, a desktop without usable settings.
 */
#include "core/system_config.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/mouse_settings.h"
#include "tests/unit/core/temp_dir.h"
#include "tests/unit/system_config/desktop_settings.h"

namespace tovi::driver {
// Defined in SystemConfig's own namespace so that googletest finds it by argument-dependent lookup
// and prints whole configs in failures and traces.
void PrintTo(const SystemConfig& c, std::ostream* os) {
    *os << "{speed " << c.MouseSpeed << ", accuracy " << c.PointerAccuracy << ", lines "
        << c.WheelScrollLines << ", chars " << c.WheelScrollChars << ", double-click "
        << c.DoubleClickTime << "}";
}
}  // namespace tovi::driver

namespace tovi {
namespace {

using driver::SystemConfig;
using test::Desktop;
using test::TempDir;

// Registered during static initialisation so the keyfile backend is set before any test touches
// GSettings; googletest owns and deletes the object.
const auto* const kBackend = testing::AddGlobalTestEnvironment(new test::KeyfileBackend);

// A user's config folder of its own for each test, holding the wheel store.
class SystemConfigTest : public testing::Test {
protected:
    TempDir home;
    // Built after home, because members are constructed in declaration order and this one reads
    // home's path.
    platform::Environment env{{"XDG_CONFIG_HOME", home.path().string()}};
    Desktop desktop;

    // Derived from the per-test XDG_CONFIG_HOME in env, not from the process-wide one used by the
    // keyfile.
    std::filesystem::path wheelStore() const { return home / "tovi/mouse-wheel.json"; }

    // Known values everywhere before a write that is meant to fail part-way.
    void preset(const SystemConfig& config) {
        // ASSERT in a helper returns only from the helper, so callers carry on after a failed
        // preset.
        ASSERT_TRUE(core::setSystemConfig(config, env));
        ASSERT_EQ(core::getSystemConfig(env), config);
    }
};

TEST_F(SystemConfigTest, RecordReadsBackAsWritten) {
    // The last case holds the int32 extremes for both wheel values and the largest double-click
    // time that is not refused.
    const std::vector<SystemConfig> cases = {
        {7, false, -1, 5, 900},  // -1: a page at a time
        {20, true, 100, 0, 200},
        {1, true, 3, 3, 500},
        {10, false, 2147483647, -2147483647 - 1, 2147483647},
    };
    for (const auto& config : cases) {
        SCOPED_TRACE(testing::PrintToString(config));
        EXPECT_TRUE(core::setSystemConfig(config, env));
        EXPECT_EQ(core::getSystemConfig(env), config);
    }
}

TEST_F(SystemConfigTest, WritesLandInTheDesktopsSettingsAndTheWheelStore) {
    // Accuracy false is expected to show up in the desktop as the "flat" profile.
    ASSERT_TRUE(core::setSystemConfig({7, false, -1, 5, 900}, env));

    EXPECT_EQ(desktop.accelProfile(), "flat");
    EXPECT_EQ(desktop.doubleClick(), 900);
    const std::string keyfile = test::readText(test::KeyfileBackend::keyfile());
    EXPECT_NE(keyfile.find("[org/gnome/desktop/peripherals/mouse]"), std::string::npos) << keyfile;
    EXPECT_NE(keyfile.find("double-click=900"), std::string::npos) << keyfile;
    EXPECT_NE(keyfile.find("accel-profile='flat'"), std::string::npos) << keyfile;

    EXPECT_EQ(test::readText(wheelStore()), R"({"WheelScrollLines":-1,"WheelScrollChars":5})");
    // Only the permission bits are compared; the store is expected to be 0644.
    EXPECT_EQ(std::filesystem::status(wheelStore()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
}

// The expected values fit steps of 1/9 below speed 10 and 1/10 above it: 1 gives -1, 10 gives 0
// and 15 gives 0.5.
TEST_F(SystemConfigTest, EveryPointerSpeedReadsBackAsWritten) {
    for (std::uint32_t speed = 1; speed <= 20; ++speed) {
        ASSERT_TRUE(core::setSystemConfig({speed, true, 3, 3, 500}, env));
        EXPECT_EQ(core::getSystemConfig(env)->MouseSpeed, speed);
        if (speed == 1) {
            EXPECT_EQ(desktop.speed(), -1.0);
        } else if (speed == 10) {
            EXPECT_EQ(desktop.speed(), 0.0);  // the desktop's default
        } else if (speed == 20) {
            EXPECT_EQ(desktop.speed(), 1.0);
        }
    }
}

TEST_F(SystemConfigTest, DesktopSpeedBetweenStepsReadsAsNearestSpeed) {
    const struct {
        double desktop;
        std::uint32_t speed;
    } cases[] = {{-1.0, 1}, {-0.95, 1}, {-0.5, 6}, {-0.06, 9}, {0.04, 10}, {0.26, 13}, {0.96, 20}, {1.0, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        desktop.setSpeed(c.desktop);
        EXPECT_EQ(core::getSystemConfig(env)->MouseSpeed, c.speed);
    }
}

TEST_F(SystemConfigTest, AccelerationProfileReadsAsPointerAccuracy) {
    const struct {
        const char* profile;
        bool accuracy;
    } cases[] = {{"default", true}, {"adaptive", true}, {"flat", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        desktop.setAccelProfile(c.profile);
        EXPECT_EQ(core::getSystemConfig(env)->PointerAccuracy, c.accuracy);
    }
}

TEST_F(SystemConfigTest, PrecisionSwitchedOnInTheDesktopIsSwitchedOffByWritingFalse) {
    desktop.setAccelProfile("adaptive");
    auto config = core::getSystemConfig(env);
    ASSERT_TRUE(config);
    ASSERT_TRUE(config->PointerAccuracy);
    config->PointerAccuracy = false;
    ASSERT_TRUE(core::setSystemConfig(*config, env));
    EXPECT_EQ(desktop.accelProfile(), "flat");
    EXPECT_FALSE(core::getSystemConfig(env)->PointerAccuracy);
}

TEST_F(SystemConfigTest, RefusedPointerSpeedTouchesNothing) {
    const SystemConfig before{12, true, 4, 6, 450};
    // Zero, one past the top and the largest uint32 are all refused; preset restores the known
    // state on each pass.
    for (const std::uint32_t speed : {0u, 21u, 4294967295u}) {
        SCOPED_TRACE(speed);
        preset(before);
        EXPECT_FALSE(core::setSystemConfig({speed, false, 9, 9, 800}, env));
        EXPECT_EQ(core::getSystemConfig(env), before);
    }
}

TEST_F(SystemConfigTest, UnwritableWheelStoreStopsAtTheWheelLines) {
    preset({12, true, 4, 6, 450});
    // Something that is not a file in the store's place: the store cannot be replaced.
    std::filesystem::remove(wheelStore());
    // A directory cannot be replaced by the store file, so the wheel step fails.
    std::filesystem::create_directories(wheelStore());

    EXPECT_FALSE(core::setSystemConfig({15, false, 8, 9, 700}, env));

    // This is speed 15 mapped to 0.5, showing that speed and accuracy were written before the
    // failure.
    EXPECT_EQ(desktop.speed(), 0.5);  // written before the refusal
    EXPECT_EQ(desktop.accelProfile(), "flat");
    EXPECT_EQ(desktop.doubleClick(), 450);  // not tried after it
    // The directory is left untouched.
    EXPECT_TRUE(std::filesystem::is_empty(wheelStore()));
}

TEST_F(SystemConfigTest, RefusedDoubleClickTimeStopsAfterTheOtherFour) {
    preset({12, true, 4, 6, 450});
    // 2147483648 is one past the largest int, which is the type of the desktop key, so only the
    // double-click step is refused.
    EXPECT_FALSE(core::setSystemConfig({5, false, 12, 1, 2147483648u}, env));
    EXPECT_EQ(core::getSystemConfig(env), (SystemConfig{5, false, 12, 1, 450}));
}

TEST_F(SystemConfigTest, WheelValuesBeforeAnyWriteAreThree) {
    const auto config = core::getSystemConfig(env);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->WheelScrollLines, 3);
    // A fresh folder has no store yet, and both values default to 3.
    EXPECT_EQ(config->WheelScrollChars, 3);
    EXPECT_FALSE(std::filesystem::exists(wheelStore()));
}

TEST_F(SystemConfigTest, DamagedWheelStoreReadsZeroForWhatCannotBeRead) {
    preset({8, true, 4, 6, 450});
    const struct {
        const char* text;
        std::int32_t lines, chars;
    } cases[] = {
        {"not json", 0, 0},
        {"[1,2]", 0, 0},
        {R"({"WheelScrollLines":"x","WheelScrollChars":7})", 0, 7},
        {R"({"WheelScrollLines":2147483648,"WheelScrollChars":-2})", 0, -2},
        {R"({"WheelScrollLines":1.5})", 0, 3},
        {R"({"wheelscrolllines":6})", 6, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test::writeText(wheelStore(), c.text);
        EXPECT_EQ(core::getSystemConfig(env), (SystemConfig{8, true, c.lines, c.chars, 450}));
        // A write replaces the damaged store whole.
        EXPECT_TRUE(core::setSystemConfig({8, true, 5, 2, 450}, env));
        EXPECT_EQ(core::getSystemConfig(env), (SystemConfig{8, true, 5, 2, 450}));
    }
}

TEST_F(SystemConfigTest, NegativeDesktopDoubleClickTimeReadsZero) {
    preset({8, true, 4, 6, 450});
    desktop.setDoubleClick(-5);
    // The field is unsigned, so a negative desktop value is expected to read as 0.
    EXPECT_EQ(core::getSystemConfig(env), (SystemConfig{8, true, 4, 6, 0}));
}

TEST_F(SystemConfigTest, NoApplicationDataFolderFailsAtTheWheelLines) {
    preset({8, true, 4, 6, 450});
    const platform::Environment none;  // no APPDATA, XDG_CONFIG_HOME or HOME
    // The desktop values still read, but with no folder for the store both wheel values read 0.
    EXPECT_EQ(core::getSystemConfig(none), (SystemConfig{8, true, 0, 0, 450}));
    EXPECT_FALSE(core::setSystemConfig({9, false, 1, 1, 300}, none));
    // Speed and accuracy changed before the wheel step failed; the double-click time and the store
    // in env's folder stayed as they were.
    EXPECT_EQ(core::getSystemConfig(env), (SystemConfig{9, false, 4, 6, 450}));
}

TEST_F(SystemConfigTest, MessageThreadsReadAndWriteAtOnce) {
    const std::vector<SystemConfig> written = {{4, true, 2, 2, 300}, {16, false, 7, 1, 800}};
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // Even threads write written[t / 2], so threads 0 and 2 write different configs,
                // and odd threads read.
                if (t % 2 == 0 ? !core::setSystemConfig(written[t / 2], env) : !core::getSystemConfig(env))
                    ++failures;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    // Two writes at once may interleave their steps, but each setting holds one of the values.
    const auto config = core::getSystemConfig(env);
    ASSERT_TRUE(config);
    // With no lock across fields, only per-field membership is checked.
    EXPECT_THAT(config->MouseSpeed, testing::AnyOf(4u, 16u));
    EXPECT_THAT(config->DoubleClickTime, testing::AnyOf(300u, 800u));
}

// Without the desktop's settings nothing can be read or written, and the process goes on.
// GSettings settles its schemas and backend once per process, so each case runs in a fresh one.
void expectUnavailable(const std::vector<std::pair<const char*, std::string>>& variables) {
    // Run in a lambda so TempDir is destroyed before std::exit, which does not unwind local
    // objects.
    const int code = [&] {
        TempDir home;
        for (const auto& [name, value] : variables) {
            // "<empty folder>" stands for the temporary folder, so the data directories hold no
            // schemas.
            const std::string v = value == "<empty folder>" ? home.path().string() : value;
            ::setenv(name, v.c_str(), 1);
        }
        ::unsetenv("GSETTINGS_SCHEMA_DIR");
        const platform::Environment env{{"XDG_CONFIG_HOME", home.path().string()}};
        const auto opened = platform::SystemMouseSettings::open(env);
        // Each nonzero code tells which step wrongly succeeded; 0 means all failed as expected.
        if (opened) return 2;
        // EXPECT_EXIT matches this stderr text against the expected message.
        std::cerr << opened.error() << "\n";
        if (core::getSystemConfig(env)) return 3;
        if (core::setSystemConfig({10, true, 3, 3, 500}, env)) return 4;
        // Failing calls must leave no files behind.
        if (!std::filesystem::is_empty(home.path())) return 5;
        return 0;
    }();
    std::exit(code);
}

TEST(SystemConfigUnavailable, SchemaNotInstalled) {
    // The "threadsafe" style runs the test in a freshly started copy of the program, so GSettings
    // picks up the changed variables.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(expectUnavailable({{"XDG_DATA_HOME", "<empty folder>"}, {"XDG_DATA_DIRS", "<empty folder>"}}),
                testing::ExitedWithCode(0),
                "schema \"org.gnome.desktop.peripherals.mouse\" is not installed");
}

TEST(SystemConfigUnavailable, SettingsOnlyInMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An in-memory backend is refused because nothing written to it would last.
    EXPECT_EXIT(expectUnavailable({{"GSETTINGS_BACKEND", "memory"}}), testing::ExitedWithCode(0),
                "no lasting backend");
}

}  // namespace
}  // namespace tovi
