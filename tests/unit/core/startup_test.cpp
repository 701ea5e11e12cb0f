#include <cstdio>

#include <gtest/gtest.h>

#include "core/startup.h"
#include "core/version.h"
#include "fake_shell.h"
#include "temp_dir.h"

namespace tovi::core {
namespace {

namespace fs = std::filesystem;
using test::FakeShell;
using test::TempDir;
using test::writeText;

class FakeConsole : public platform::Console {
public:
    explicit FakeConsole(bool available) : available_(available) {}
    bool attachParent() override {
        if (!available_ || attached_) return false;
        attached_ = true;
        return true;
    }

private:
    bool available_;
    bool attached_ = false;
};

// Reads back what was written to a temporary stream.
std::string contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    return out;
}

struct StartupTest : testing::Test {
    TempDir dir;
    fs::path exeFolder = dir / "install";
    fs::path appData = dir / "appdata";
    fs::path perUser = appData / "Sorvanta Tovi R Software";
    platform::Environment env{{"APPDATA", appData.string()}};
    FakeConsole console{true};
    FakeShell* shell = nullptr;  // the last shell made
    Status runResult = Status::Ok();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::FILE* logFile = std::tmpfile();
    log::Logger logger{logFile};

    ~StartupTest() override {
        std::fclose(out);
        std::fclose(err);
        std::fclose(logFile);
    }

    StartupServices services(std::optional<fs::path> exe = std::nullopt) {
        StartupServices s;
        const fs::path path = exe.value_or(exeFolder / "tovi");
        s.executablePath = [path]() -> Result<fs::path> {
            if (path.empty()) return Error{"gone"};
            return path;
        };
        s.console = &console;
        s.makeShell = [this] {
            auto made = std::make_unique<FakeShell>(runResult);
            shell = made.get();
            kept.push_back(std::move(made));
            return std::unique_ptr<shell::Shell>(new Forward(*kept.back()));
        };
        s.out = out;
        s.err = err;
        s.logger = &logger;
        s.storeOps = [] { return shell::StoreOps{}; };
        return s;
    }

    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "tovi");
        return runMain(args, env, services());
    }

    void makeInstalledLayout() {
        fs::create_directories(exeFolder / "resources" / "resources");
        fs::create_directories(exeFolder / "resources" / "vendor");
    }

    const shell::Options& passed() {
        EXPECT_NE(shell, nullptr);
        return *shell->passed;
    }

    // runMain owns its shell; the fake outlives it so the test can look at what it got.
    struct Forward : shell::Shell {
        explicit Forward(FakeShell& s) : target(s) {}
        Status run(shell::Options o) override { return target.run(std::move(o)); }
        std::string dataFolder() const override { return target.dataFolder(); }
        void quit() override { target.quit(); }
        void stop() override { target.stop(); }
        void notify(const std::string& a, const std::string& b, const std::string& c) override {
            target.notify(a, b, c);
        }
        void on(std::string_view e, shell::Listener l) override { target.on(e, std::move(l)); }
        FakeShell& target;
    };
    std::vector<std::unique_ptr<FakeShell>> kept;
};

TEST_F(StartupTest, HelpAndCommandLineErrors) {
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_NE(contents(err).find("silent mode startup"), std::string::npos);
    EXPECT_EQ(run({"-s", "-h"}), 2);
    const std::string text = contents(err);
    EXPECT_NE(text.find("flag needs an argument: -h"), std::string::npos) << text;
    EXPECT_EQ(run({"-nope"}), 2);
    EXPECT_EQ(shell, nullptr);
    EXPECT_FALSE(fs::exists(perUser));  // nothing happens before the command line is good
}

TEST_F(StartupTest, NoExecutablePathEndsWith0) {
    std::vector<std::string> args{"tovi"};
    EXPECT_EQ(runMain(args, env, services(fs::path())), 0);
    EXPECT_EQ(shell, nullptr);
    EXPECT_FALSE(fs::exists(perUser));
}

TEST_F(StartupTest, InstalledLayoutIsUsedAsItStands) {
    makeInstalledLayout();
    ASSERT_EQ(run({}), 0);
    EXPECT_EQ(passed().dataFolder, (exeFolder / "resources").string());
    EXPECT_TRUE(passed().skipUnpack);
    EXPECT_FALSE(passed().store.has_value());
    EXPECT_FALSE(fs::exists(perUser));
}

TEST_F(StartupTest, GivenFolderWinsAndIsRestoredWhenIncomplete) {
    makeInstalledLayout();
    const fs::path given = dir / "given";
    fs::create_directories(given / "resources");
    ASSERT_EQ(run({"-r", given.string()}), 0);
    EXPECT_EQ(passed().dataFolder, given.string());
    EXPECT_FALSE(passed().skipUnpack);
    EXPECT_TRUE(passed().store.has_value());

    fs::create_directories(given / "vendor");
    ASSERT_EQ(run({"--r=" + given.string()}), 0);
    EXPECT_TRUE(passed().skipUnpack);
    EXPECT_FALSE(passed().store.has_value());
}

TEST_F(StartupTest, PerUserFolderIsCreatedAndTheShellKeepsItsDefault) {
    ASSERT_EQ(run({"-s"}), 0);
    EXPECT_TRUE(fs::is_directory(perUser));
    EXPECT_FALSE(passed().dataFolder.has_value());
    EXPECT_TRUE(passed().store.has_value());
    EXPECT_EQ(passed().appName, "Sorvanta Tovi R Software");
    EXPECT_TRUE(passed().singleInstance);
    EXPECT_EQ(passed().runtimeVersion, "11.4.3");
    EXPECT_EQ(passed().bridgeVersion, "0.58.0");
    EXPECT_EQ(passed().iconPath, "resources/app/config/icon.ico");
    EXPECT_EQ(passed().tray.image, "resources/app/config/icon.ico");
    EXPECT_EQ(passed().tray.tooltip, "Sorvanta Tovi R Software");
    ASSERT_EQ(passed().trayMenu.size(), 2u);
    EXPECT_EQ(passed().trayMenu[0].label, "Configuration");
    EXPECT_EQ(passed().trayMenu[1].label, "Exit");
    EXPECT_TRUE(passed().switches.empty());
    ASSERT_EQ(passed().windows.size(), 1u);
    const auto& w = passed().windows[0];
    EXPECT_EQ(w.homepage, "index.html");
    EXPECT_EQ(w.options.width, 1200);
    EXPECT_EQ(w.options.height, 900);
    EXPECT_FALSE(w.options.show);
    EXPECT_FALSE(w.options.frame);
    EXPECT_FALSE(w.options.resizable);
    EXPECT_TRUE(w.options.center);
}

TEST_F(StartupTest, NoAppDataAndNoLayoutHasNoSettingsFile) {
    env.clear();
    ASSERT_EQ(run({"-l", "tr"}), 0);
    EXPECT_FALSE(fs::exists(appData));
    EXPECT_FALSE(fs::exists(exeFolder / "AppConfig.json"));
}

TEST_F(StartupTest, SettingsNameTheApplicationAndSizeTheWindow) {
    writeText(perUser / "AppConfig.json",
              R"({"AppName":"Other","WindowWidth":0,"Homepage":"home.html","Version":"2.0"})");
    ASSERT_EQ(run({"-k"}), 0);
    EXPECT_EQ(passed().appName, "Other");
    EXPECT_EQ(passed().tray.tooltip, "Other");
    EXPECT_EQ(passed().windows[0].options.width, 1200);
    EXPECT_EQ(passed().windows[0].options.height, 900);
    EXPECT_EQ(passed().windows[0].homepage, "home.html");
    EXPECT_EQ(passed().switches, std::vector<std::string>{"QuitApp"});

    ASSERT_EQ(run({"-h", "page.html"}), 0);
    EXPECT_EQ(passed().windows[0].homepage, "page.html");
}

TEST_F(StartupTest, ApplicationNamesThatAreNotPlainFolderNamesAreIgnored) {
    for (const char* name : {"..", "../../etc", "a/b", "a\\\\b", "."}) {
        writeText(perUser / "AppConfig.json", std::string(R"({"AppName":")") + name + "\"}");
        ASSERT_EQ(run({}), 0) << name;
        EXPECT_EQ(passed().appName, "Sorvanta Tovi R Software") << name;
    }
}

TEST_F(StartupTest, LanguageOptionWritesTheWholeRecordAndEnds) {
    writeText(perUser / "AppConfig.json", R"({"Version":"7","Unknown":1})");
    ASSERT_EQ(run({"-l", "tr"}), 0);
    EXPECT_EQ(shell, nullptr);
    EXPECT_EQ(test::readText(perUser / "AppConfig.json"),
              R"({"AppName":"","Version":"7","Homepage":"","WindowWidth":0,"WindowHeight":0,)"
              R"("Language":"tr","AutoRun":false,"FuzzyModel":false,"ModelSelect":""})");
}

TEST_F(StartupTest, LanguageOptionWithoutSettingsFileWritesTheDefaults) {
    ASSERT_EQ(run({"-l=xx"}), 0);
    const std::string written = test::readText(perUser / "AppConfig.json");
    EXPECT_NE(written.find(R"("AppName":"Sorvanta Tovi R Software")"), std::string::npos);
    EXPECT_NE(written.find(R"("Language":"xx")"), std::string::npos);
}

TEST_F(StartupTest, AutorunOption) {
    ASSERT_EQ(run({"-autorun", "yes"}), 0);
    EXPECT_NE(shell, nullptr);  // ignored: the program starts
    EXPECT_FALSE(fs::exists(perUser / "AppConfig.json"));
    shell = nullptr;
    ASSERT_EQ(run({"-autorun=true"}), 0);
    EXPECT_EQ(shell, nullptr);
    EXPECT_NE(test::readText(perUser / "AppConfig.json").find(R"("AutoRun":true)"), std::string::npos);
    ASSERT_EQ(run({"--autorun", "false"}), 0);
    EXPECT_NE(test::readText(perUser / "AppConfig.json").find(R"("AutoRun":false)"), std::string::npos);
}

TEST_F(StartupTest, WritesToAReadOnlySettingsFileAreIgnored) {
    writeText(perUser / "AppConfig.json", R"({"Language":"en"})");
    fs::permissions(perUser / "AppConfig.json", fs::perms::owner_read);
    EXPECT_EQ(run({"-l", "tr"}), 0);
    EXPECT_EQ(test::readText(perUser / "AppConfig.json"), R"({"Language":"en"})");
}

TEST_F(StartupTest, VersionLine) {
    writeText(perUser / "AppConfig.json", R"({"Version":"1.2"})");
    ASSERT_EQ(run({"-v"}), 0);
    EXPECT_EQ(contents(out), "Sorvanta Tovi R Software Version: V" + programVersion() +
                                 ", Config Version: V1.2, Built at " + builtAt() + "\n");
    EXPECT_EQ(shell, nullptr);
}

TEST_F(StartupTest, VersionWithoutConsolePrintsNothing) {
    FakeConsole none(false);
    auto s = services();
    s.console = &none;
    EXPECT_EQ(runMain({"tovi", "-v"}, env, s), 0);
    EXPECT_EQ(contents(out), "");
}

TEST_F(StartupTest, DebugAndVersionTogetherPrintNothing) {
    EXPECT_EQ(run({"-d", "-v"}), 0);  // the second attach is refused
    EXPECT_EQ(contents(out), "");
}

TEST_F(StartupTest, DebugWithoutConsoleEndsBeforeTheSettings) {
    FakeConsole none(false);
    auto s = services();
    s.console = &none;
    EXPECT_EQ(runMain({"tovi", "-d"}, env, s), 0);
    EXPECT_EQ(shell, nullptr);
    EXPECT_FALSE(fs::exists(perUser));
}

TEST_F(StartupTest, UninstallDeletesThePerUserFolderOnly) {
    writeText(appData / "keep.txt", "x");
    writeText(perUser / "AppConfig.json", R"({"AppName":"Other"})");
    writeText(appData / "Other" / "accounts" / "0" / "profile.json", "{}");
    ASSERT_EQ(run({"-u"}), 0);
    EXPECT_FALSE(fs::exists(appData / "Other"));
    EXPECT_TRUE(fs::exists(perUser / "AppConfig.json"));  // not the folder of this name
    EXPECT_TRUE(fs::exists(appData / "keep.txt"));

    fs::remove_all(perUser);
    ASSERT_EQ(run({"-u"}), 0);  // created at start, then deleted
    EXPECT_FALSE(fs::exists(perUser));
    EXPECT_TRUE(fs::exists(appData / "keep.txt"));
}

TEST_F(StartupTest, StartUpLinesAreLogged) {
    ASSERT_EQ(run({}), 0);
    const std::string log = contents(logFile);
    EXPECT_NE(log.find(" Software Version: " + programVersion() + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Running app built at " + builtAt() + "\n"), std::string::npos) << log;
    // "YYYY/MM/DD HH:MM:SS " before each line.
    EXPECT_EQ(log.size() > 20 && log[4] == '/' && log[7] == '/' && log[10] == ' ' &&
                  log[13] == ':' && log[16] == ':' && log[19] == ' ',
              true)
        << log;
}

TEST_F(StartupTest, ShellFailureLogsAndEndsWith1) {
    runResult = Status::Fail("no browser");
    EXPECT_EQ(run({}), 1);
    EXPECT_NE(contents(logFile).find("running bootstrap failed: no browser\n"), std::string::npos);
}

TEST_F(StartupTest, TrayItemsActOnTheStoredReferences) {
    int clicked = 0;
    auto s = services();
    s.readyStep = [&](AppState& app) -> shell::ReadyCallback {
        return [&](shell::Shell& sh, const std::vector<std::shared_ptr<shell::Window>>& windows,
                   const std::shared_ptr<shell::Tray>& tray,
                   const std::shared_ptr<shell::TrayMenu>& menu) {
            auto& items = static_cast<test::FakeTrayMenu&>(*menu).items;
            items[0].onClick();  // nothing stored yet: nothing happens
            items[1].onClick();
            app.refs.store(&sh, windows, tray, menu);
            items[0].onClick();
            items[1].onClick();
            ++clicked;
            return Status::Ok();
        };
    };
    ASSERT_EQ(runMain({"tovi"}, env, s), 0);
    ASSERT_EQ(clicked, 1);
    EXPECT_EQ(shell->window->shows, 1);
    EXPECT_EQ(shell->tray->destroyed, 1);
    EXPECT_EQ(shell->quits, 1);
}

TEST_F(StartupTest, ReadyStepAndHandlerGetTheCoreState) {
    auto s = services();
    std::string seenName;
    bool seenS = false;
    s.readyStep = [&](AppState& app) -> shell::ReadyCallback {
        seenName = app.appName;
        seenS = app.options.s;
        return [](shell::Shell&, const std::vector<std::shared_ptr<shell::Window>>&,
                  const std::shared_ptr<shell::Tray>&, const std::shared_ptr<shell::TrayMenu>&) {
            return Status::Fail("ready failed");
        };
    };
    EXPECT_EQ(runMain({"tovi", "-s"}, env, s), 1);
    EXPECT_EQ(seenName, "Sorvanta Tovi R Software");
    EXPECT_TRUE(seenS);
}

TEST_F(StartupTest, DeviceManagerIsCreatedNotStarted) {
    auto s = services();
    s.makeManager = [](driver::DriverNotifier* n) { return driver::NewManager(n); };
    std::string stopAnswer = "not called";
    s.readyStep = [&](AppState& app) -> shell::ReadyCallback {
        return [&](shell::Shell&, const std::vector<std::shared_ptr<shell::Window>>&,
                   const std::shared_ptr<shell::Tray>&, const std::shared_ptr<shell::TrayMenu>&) {
            if (app.dm) stopAnswer = app.dm->Stop().message();
            return Status::Ok();
        };
    };
    ASSERT_EQ(runMain({"tovi"}, env, s), 0);
    EXPECT_EQ(stopAnswer, "Driver.Manager already stopped");
}

// The per-user folder (after the settings' AppName replaced the built-in one) is where the
// boot loader keeps what an upgrade must not lose.
TEST_F(StartupTest, DeviceManagerIsHandedThePerUserFolder) {
    writeText(perUser / "AppConfig.json", R"({"AppName":"Other Name"})");
    auto s = services();
    s.makeManager = [](driver::DriverNotifier* n) { return driver::NewManager(n); };
    fs::path folder;
    s.readyStep = [&](AppState& app) -> shell::ReadyCallback {
        return [&](shell::Shell&, const std::vector<std::shared_ptr<shell::Window>>&,
                   const std::shared_ptr<shell::Tray>&, const std::shared_ptr<shell::TrayMenu>&) {
            if (app.dm) folder = app.dm->UserFolder();
            return Status::Ok();
        };
    };
    ASSERT_EQ(runMain({"tovi"}, env, s), 0);
    EXPECT_EQ(folder, appData / "Other Name");
}

}  // namespace
}  // namespace tovi::core
