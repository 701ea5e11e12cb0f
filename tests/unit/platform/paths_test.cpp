#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/paths.h"

namespace tovi::platform {
namespace {

TEST(AppDataFolder, FollowsAppDataThenOurOwnFolderInTheXdgConfigFolder) {
    struct Case {
        Environment env;
        std::string appData;
        std::string own;
    };
    const Case cases[] = {
        {{{"APPDATA", "/a"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/a", "/a/tovi"},
        // Set but empty: there is no folder, whatever else is set.
        {{{"APPDATA", ""}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "", ""},
        // The configuration folder is every program's: never the root of the per-user folder.
        {{{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x/tovi", "/x/tovi"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/tovi", "/h/.config/tovi"},
        {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}}, "/h/.config/tovi", "/h/.config/tovi"},
        {{{"HOME", "/h"}}, "/h/.config/tovi", "/h/.config/tovi"},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appDataFolder(c.env), c.appData);
        EXPECT_EQ(ownConfigFolder(c.env), c.own);
    }
}

// The rendezvous of a running instance and a second start: never where another user could
// make it first.
TEST(RuntimeFolderPath, TheRuntimeFolderElseAFolderInTheUsersHome) {
    const std::string host = "runtime-" + plainHostName();
    struct Case {
        Environment env;
        std::string want;
    };
    const Case cases[] = {
        {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"HOME", "/h"}}, "/run/user/1000/tovi"},
        {{{"XDG_RUNTIME_DIR", ""}, {"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, "/c/tovi/" + host},
        {{{"XDG_RUNTIME_DIR", "relative"}, {"HOME", "/h"}}, "/h/.cache/tovi/" + host},
        {{{"XDG_CACHE_HOME", "relative"}, {"HOME", "/h"}}, "/h/.cache/tovi/" + host},
        {{{"HOME", "/h"}}, "/h/.cache/tovi/" + host},
    };
    for (const auto& c : cases) EXPECT_EQ(runtimeFolderPath(c.env), c.want);
    // No home in the environment: the user's own from the password database.
    const std::string fromDatabase = runtimeFolderPath({});
    EXPECT_TRUE(fromDatabase.empty() || (fromDatabase[0] == '/' && fromDatabase.ends_with("/.cache/tovi/" + host)))
        << fromDatabase;
    EXPECT_EQ(plainHostName().find('/'), std::string::npos);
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
