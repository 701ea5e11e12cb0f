// The real program as a subprocess: exit codes, printed lines and the files it leaves.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

#include "assets/assets.h"
#include "shell/runtime_files.h"
#include "temp_dir.h"
#include "tests/unit/support/eventually.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::TempDir;
using test::writeText;

constexpr const char* kAppName = "Sorvanta Tovi R Software";

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

enum class Stdout { Captured, Closed, ReadOnly };

Outcome runProgram(const fs::path& exe, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const fs::path& scratch,
                   Stdout mode = Stdout::Captured) {
    const fs::path outFile = scratch / "stdout.txt";
    const fs::path errFile = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    switch (mode) {
    case Stdout::Captured:
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    case Stdout::Closed:
        posix_spawn_file_actions_addclose(&actions, 1);
        break;
    case Stdout::ReadOnly:
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_RDONLY, 0);
        break;
    }
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> argStrings{exe.string()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = env;
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    Outcome outcome;
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return outcome;
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = readText(outFile);
    outcome.err = readText(errFile);
    return outcome;
}

struct ProgramTest : testing::Test {
    TempDir dir;
    fs::path appData = dir / "appdata";
    fs::path perUser = appData / kAppName;
    std::vector<std::string> env{"APPDATA=" + appData.string(), "HOME=" + (dir / "home").string()};

    Outcome run(const std::vector<std::string>& args, Stdout mode = Stdout::Captured) {
        return runProgram(TOVI_EXE, args, env, dir.path(), mode);
    }
};

TEST_F(ProgramTest, VersionLine) {
    const Outcome o = run({"-v"});
    EXPECT_EQ(o.code, 0) << o.err;
    const std::string prefix = std::string(kAppName) + " Version: V0.5.0+git." +
                               TOVI_EXPECTED_COMMIT + ", Config Version: V1.2, Built at ";
    EXPECT_EQ(o.out.rfind(prefix, 0), 0u) << o.out;
    EXPECT_TRUE(std::regex_match(o.out.substr(std::min(prefix.size(), o.out.size())),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\n)")))
        << o.out;
    EXPECT_EQ(o.err, "");  // no start-up lines: the logger comes later
}

TEST_F(ProgramTest, VersionWithoutUsableOutputPrintsNothing) {
    EXPECT_EQ(run({"-v"}, Stdout::Closed).code, 0);
    EXPECT_EQ(run({"-v"}, Stdout::ReadOnly).code, 0);
}

TEST_F(ProgramTest, DebugWithoutUsableOutputEndsBeforeTheSettings) {
    const Outcome o = run({"-d"}, Stdout::Closed);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(fs::exists(perUser));
}

TEST_F(ProgramTest, DebugAndVersionTogetherPrintNothing) {
    const Outcome o = run({"-d", "-v"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "");
}

TEST_F(ProgramTest, CommandLineErrorsAndHelp) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-x"}, {"-h"}, {"-s=maybe"}, {"---s"}}) {
        const Outcome o = run(args);
        EXPECT_EQ(o.code, 2) << testing::PrintToString(args);
        EXPECT_NE(o.err.find("-autorun string"), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
    }
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.err.find("print version"), std::string::npos);
    EXPECT_FALSE(fs::exists(perUser));
}

TEST_F(ProgramTest, LanguageAndAutorunWriteTheSettingsAndEnd) {
    Outcome o = run({"-l", "tr"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");  // nothing started, nothing logged
    std::string written = readText(perUser / "AppConfig.json");
    EXPECT_EQ(written,
              R"({"AppName":"Sorvanta Tovi R Software","Version":"1.2","Homepage":"",)"
              R"("WindowWidth":1200,"WindowHeight":900,"Language":"tr","AutoRun":false,)"
              R"("FuzzyModel":false,"ModelSelect":""})");

    o = run({"--autorun=true"});
    EXPECT_EQ(o.code, 0);
    written = readText(perUser / "AppConfig.json");
    EXPECT_NE(written.find(R"("Language":"tr","AutoRun":true)"), std::string::npos) << written;
}

TEST_F(ProgramTest, BadSettingsNeverStopTheStart) {
    for (const char* bad : {"garbage", R"({"WindowWidth":"wide","Language":"de"})", "[]", "\xff\xfe"}) {
        writeText(perUser / "AppConfig.json", bad);
        const Outcome o = run({"-l", "tr"});
        EXPECT_EQ(o.code, 0) << bad;
        // The record written back is the installed defaults with the new language.
        EXPECT_NE(readText(perUser / "AppConfig.json").find(R"("Version":"1.2")"), std::string::npos)
            << bad;
    }
    // A settings "file" that is a folder cannot be read or written.
    fs::remove(perUser / "AppConfig.json");
    fs::create_directories(perUser / "AppConfig.json");
    EXPECT_EQ(run({"-l", "tr"}).code, 0);
    EXPECT_EQ(run({"-v"}).code, 0);
}

TEST_F(ProgramTest, UninstallDeletesThePerUserFolder) {
    writeText(perUser / "accounts" / "0" / "profile.json", "{}");
    writeText(appData / "other.txt", "stays");
    EXPECT_EQ(run({"-u"}).code, 0);
    EXPECT_FALSE(fs::exists(perUser));
    EXPECT_EQ(readText(appData / "other.txt"), "stays");
}

TEST_F(ProgramTest, PerUserFolderFollowsXdgWithoutAppData) {
    env = {"XDG_CONFIG_HOME=" + (dir / "xdg").string(), "HOME=" + (dir / "home").string()};
    EXPECT_EQ(run({"-l", "en"}).code, 0);
    EXPECT_TRUE(fs::exists(dir / "xdg" / "tovi" / kAppName / "AppConfig.json"));
    EXPECT_FALSE(fs::exists(dir / "xdg" / kAppName));
    EXPECT_FALSE(fs::exists(dir / "home"));
}

// The configuration folder is shared with every other program: whatever name the settings
// give the application, the u option deletes nothing but a folder inside our own.
TEST_F(ProgramTest, UninstallWithoutAppDataNeverReachesOtherProgramsFolders) {
    const fs::path xdg = dir / "xdg";
    env = {"XDG_CONFIG_HOME=" + xdg.string(), "HOME=" + (dir / "home").string()};
    writeText(xdg / "autostart" / "other.desktop", "[Desktop Entry]\n");
    ASSERT_EQ(run({"-l", "en"}).code, 0);  // the settings file, where the program keeps it
    fs::path settings;
    for (const auto& e : fs::recursive_directory_iterator(xdg))
        if (e.path().filename() == "AppConfig.json") settings = e.path();
    ASSERT_FALSE(settings.empty());
    writeText(settings, R"({"AppName":"autostart"})");
    writeText(xdg / "tovi" / "autostart" / "AppConfig.json", "{}");

    EXPECT_EQ(run({"-u"}).code, 0);
    EXPECT_EQ(readText(xdg / "autostart" / "other.desktop"), "[Desktop Entry]\n");
    EXPECT_FALSE(fs::exists(xdg / "tovi" / "autostart"));  // ours, of that name, is gone
}

// A name the file system cannot take as a folder name is not used: the program still starts
// its one-shot options with the built-in name.
TEST_F(ProgramTest, OverlongApplicationNameFallsBackToTheBuiltInName) {
    writeText(perUser / "AppConfig.json", R"({"AppName":")" + std::string(300, 'n') + R"("})");
    const Outcome o = run({"-v"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out.rfind(std::string(kAppName) + " Version: V", 0), 0u) << o.out;
}

TEST_F(ProgramTest, InstalledLayoutAndGivenFolder) {
    // A copy of the program in a folder of its own, beside an installed layout.
    const fs::path install = dir / "install";
    fs::create_directories(install / "resources" / "resources" / "app" / "config");
    fs::create_directories(install / "resources" / "vendor");
    fs::copy_file(TOVI_EXE, install / "tovi");
    writeText(install / "resources" / "resources" / "app" / "config" / "AppConfig.json",
              R"({"Version":"9.9"})");

    Outcome o = runProgram(install / "tovi", {"-l", "tr"}, env, dir.path());
    EXPECT_EQ(o.code, 0) << o.err;
    // The installed folder is the data folder; its default copy fills the new file.
    const std::string written = readText(install / "resources" / "AppConfig.json");
    EXPECT_NE(written.find(R"("Version":"9.9")"), std::string::npos) << written;
    EXPECT_FALSE(fs::exists(perUser));

    // The r option wins over the installed layout.
    const fs::path given = dir / "given";
    fs::create_directories(given);
    o = runProgram(install / "tovi", {"-r", given.string(), "-l", "de"}, env, dir.path());
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(readText(given / "AppConfig.json").find(R"("Language":"de")"), std::string::npos);
    EXPECT_EQ(readText(install / "resources" / "AppConfig.json"), written);

    // Without the vendor folder the layout is not an installed one: the per-user folder.
    fs::remove_all(install / "resources" / "vendor");
    // Its settings file is missing and so is its default copy: the declared defaults.
    o = runProgram(install / "tovi", {"-v"}, env, dir.path());
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(o.out.find("Config Version: V1.2"), std::string::npos) << o.out;
    EXPECT_TRUE(fs::is_directory(perUser));

    // No application-data folder either: no settings file, the installed copy is the record.
    o = runProgram(install / "tovi", {"-v"}, {"APPDATA="}, dir.path());
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(o.out.find("Config Version: V9.9"), std::string::npos) << o.out;
}

// The store's files below `name` that `data` lacks, or holds with other bytes.
std::vector<std::string> notRestored(const fs::path& data, const std::string& name = "resources") {
    auto children = assets::AssetDir(name);
    if (!children) {
        auto bytes = assets::Asset(name);
        const bool same = bytes && fs::is_regular_file(fs::symlink_status(data / name)) &&
                          readText(data / name) == std::string(bytes->begin(), bytes->end());
        return same ? std::vector<std::string>{} : std::vector<std::string>{name};
    }
    std::vector<std::string> out;
    for (const std::string& child : *children) {
        for (std::string& missing : notRestored(data, name + "/" + child)) out.push_back(std::move(missing));
    }
    return out;
}

// A process's command line, empty when it has ended meanwhile: a read of the command line of a
// process that is going away fails (ESRCH), which a stream read would throw.
std::string commandLineOf(const fs::path& process) {
    const int fd = ::open((process / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// Whether a process runs whose command line names `text` (the browser of a killed program,
// which ends once it notices that its pipe is gone).
bool someProcessNames(const std::string& text) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (commandLineOf(e.path()).find(text) != std::string::npos) return true;
    }
    return false;
}

// A restore ended part-way (the process killed the moment its Nth file is in place) leaves a
// folder that looks complete once it holds "resources" and "vendor". The next start, with the
// folder given or not, completes it, in every kind of data folder: given with r, the per-user
// folder, an installed layout beside a copy of the program. The k option makes each start a
// whole one (browser and window included) that quits at its ready step.
TEST_F(ProgramTest, RestoreCutOffIsCompletedByTheNextStart) {
    const fs::path install = dir / "install";
    fs::create_directories(install);
    fs::copy_file(TOVI_EXE, install / "tovi");
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"));
    env.push_back("XDG_RUNTIME_DIR=" + (dir / "run").string());
    env.push_back("TOVI_TEST_BROWSER_ARGS=--headless=new");
    const std::size_t all = notRestored(dir / "nothing").size();
    ASSERT_GT(all, 40u);

    enum class Folder { Given, PerUser, Installed };
    struct Case {
        Folder folder;
        std::size_t files;   // in place when the restore is cut off
    };
    const Case cases[] = {
        {Folder::Given, 1}, {Folder::Given, all / 2}, {Folder::Given, all - 20}, {Folder::Given, all},
        {Folder::PerUser, all - 20}, {Folder::Installed, all - 20},
    };
    for (const Case& c : cases) {
        static constexpr const char* kFolderNames[] = {"given with r", "per-user", "installed layout"};
        SCOPED_TRACE(testing::Message() << kFolderNames[static_cast<int>(c.folder)] << " folder, cut after "
                                        << c.files << " of " << all << " files");
        fs::path exe = TOVI_EXE;
        fs::path data = dir / "given";
        std::vector<std::string> cut{"-r", data.string(), "-k"};
        std::vector<std::string> next = cut;
        if (c.folder == Folder::PerUser) {
            data = perUser;
            cut = next = {"-k"};
        } else if (c.folder == Folder::Installed) {
            exe = install / "tovi";
            data = install / "resources";
            cut = {"-r", data.string(), "-k"};
            next = {"-k"};   // its "resources" and "vendor" make it the installed layout
        }
        fs::remove_all(data);
        fs::create_directories(data);

        std::vector<std::string> cutEnv = env;
        cutEnv.push_back(std::string("LD_PRELOAD=") + TOVI_KILL_AFTER_FILES);
        cutEnv.push_back("KILL_AFTER_FILES=" + std::to_string(c.files));
        cutEnv.push_back("KILL_BELOW=" + (fs::canonical(data) / "resources").string());
        const Outcome killed = runProgram(exe, cut, cutEnv, dir.path());
        ASSERT_EQ(killed.code, 128 + SIGKILL) << killed.err;
        ASSERT_EQ(notRestored(data).size(), all - c.files);
        ASSERT_TRUE(fs::is_directory(data / "vendor"));
        // Its browser holds the profile until it has ended.
        ASSERT_TRUE(test::eventually([&] { return !someProcessNames(shell::browserProfileFolder(data.string())); },
                                     std::chrono::minutes(1)));

        const Outcome o = runProgram(exe, next, env, dir.path());
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(notRestored(data), std::vector<std::string>{});
        EXPECT_TRUE(fs::is_regular_file(data / shell::kRestoreManifest));
        EXPECT_FALSE(shell::restoreUnfinished(data));
    }
}

}  // namespace
}  // namespace tovi
