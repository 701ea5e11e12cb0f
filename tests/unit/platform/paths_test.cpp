#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/paths.h"

namespace tovi::platform {
namespace {

TEST(AppDataFolder, FollowsAppDataThenXdgThenHome) {
    struct Case {
        Environment env;
        std::string want;
    };
    const Case cases[] = {
        {{{"APPDATA", "/a"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/a"},
        // Set but empty: there is no folder, whatever else is set.
        {{{"APPDATA", ""}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, ""},
        {{{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config"},
        {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}}, "/h/.config"},
        {{{"HOME", "/h"}}, "/h/.config"},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(appDataFolder(c.env), c.want);
}

TEST(ExecutablePath, IsThisTestProgram) {
    auto path = executablePath();
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "unit_platform");
}

TEST(Environment, GetEnvOfMissingNameIsEmpty) {
    const Environment env{{"A", "1"}};
    EXPECT_EQ(getEnv(env, "A"), "1");
    EXPECT_EQ(getEnv(env, "B"), "");
}

TEST(ProcessEnvironment, HoldsTheProcessVariables) {
    ::setenv("TOVI_TEST_VAR", "a=b", 1);
    EXPECT_EQ(getEnv(processEnvironment(), "TOVI_TEST_VAR"), "a=b");
}

// The console is process-wide state, so each case runs in a child process.
TEST(ParentConsoleDeathTest, SecondAttachIsRefused) {
    EXPECT_EXIT(
        {
            Console& c = processConsole();
            const bool first = c.attachParent();
            const bool second = c.attachParent();
            std::_Exit(first && !second ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ParentConsoleDeathTest, ClosedStandardOutputIsNoConsole) {
    EXPECT_EXIT(
        {
            ::close(1);
            std::_Exit(processConsole().attachParent() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovi::platform
