// File dialogs as the page asks for them, answered by a scripted zenity (no desktop portal).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "shell/desktop.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tovi::shell;

namespace {

// Sets an environment variable for the life of the object.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(const char* n, const std::optional<std::string>& value) : name(n) {
        if (const char* v = std::getenv(n)) old = v;
        if (value) ::setenv(n, value->c_str(), 1);
        else ::unsetenv(n);
    }
    ~ScopedEnv() {
        if (old) ::setenv(name.c_str(), old->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

}  // namespace

TEST(FileDialog, FilterFieldsOfTheWrongTypeAreLeftOut) {
    const tovi::shell::test::TempDir temp("tovi-dialog");
    const fs::path& dir = temp.path;
    const fs::path zenity = dir / "zenity";
    std::ofstream(zenity) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir / "args").string()
                          << "\"\necho /tmp/chosen.kmf\n";
    ::chmod(zenity.c_str(), 0755);
    const ScopedEnv path("PATH", dir.string() + ":/usr/bin:/bin");
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    const ScopedEnv scripted("TOVI_TEST_DIALOG_ANSWER", std::nullopt);

    // What a page may pass: a name that is no text, an extension that is no text.
    const json options{{"title", "Open"}, {"filters", json::array({{{"name", 5}, {"extensions", {"kmf", 7}}}})}};
    const json answer = runFileDialog("open", options, nullptr);
    EXPECT_EQ(answer, (json{{"canceled", false}, {"filePaths", {"/tmp/chosen.kmf"}}}));
    std::ifstream in(dir / "args");
    const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(args, "--file-selection\n--title=Open\n--file-filter= | *.kmf\n");
}
