#include <map>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/ready_step.h"
#include "core/tray_menu.h"
#include "tests/unit/dispatcher/harness.h"

namespace tovi::test {
namespace {

namespace fs = std::filesystem;

struct Ready : Harness {
    Status run() {
        menu = std::static_pointer_cast<RecordingMenu>(tray->newMenu({}));
        auto step = core::makeReadyStep(app);
        return step(shell, {window}, tray, menu);
    }
    std::shared_ptr<RecordingMenu> menu;
};

TEST(ReadyStep, StoresTheReferencesShowsTheWindowAnnouncesAndStartsTheManager) {
    Ready r;
    ASSERT_TRUE(r.run().ok());
    EXPECT_EQ(r.app.refs.app(), &r.shell);
    EXPECT_EQ(r.app.refs.window(), r.window);
    EXPECT_EQ(r.window->shows, 1);
    EXPECT_EQ(r.window->devTools, 0);
    const auto sent = r.window->messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "AppReady");
    EXPECT_EQ(sent[0].payload, R"("1.2")");  // no settings file: the default copy's defaults
    ASSERT_NE(r.app.settings.current(), nullptr);
    EXPECT_EQ(r.app.dm->Start().message(), "Driver.Manager already started");
    EXPECT_EQ(r.tray->listeners.count(shell::kEventTrayClicked), 1u);
    EXPECT_EQ(r.window->listeners.count(shell::kEventWindowClosed), 1u);
    EXPECT_EQ(r.shell.listeners.count(shell::kEventSecondInstance), 1u);
    // The menu keeps its start labels with "en".
    EXPECT_EQ(r.menu->destroyed, 0);

    // Once: a second call changes nothing.
    ASSERT_TRUE(r.run().ok());
    EXPECT_EQ(r.window->messages().size(), 1u);
    EXPECT_EQ(r.window->shows, 1);
}

// The k option, and a quit asked before the references were stored (a stop signal as the
// program starts): the ready step removes the tray and quits, and does nothing else.
TEST(ReadyStep, KillOptionOrAnEarlyQuitRemovesTheTrayAndQuitsWithNothingElse) {
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "a quit asked before" : "the k option");
        Ready r;
        if (early) r.app.refs.quit();
        else r.app.options.k = true;
        EXPECT_EQ(r.shell.quits, 0);
        ASSERT_TRUE(r.run().ok());
        EXPECT_EQ(r.tray->destroyed, 1);
        EXPECT_EQ(r.shell.quits, 1);
        EXPECT_TRUE(r.window->messages().empty());
        EXPECT_EQ(r.window->shows, 0);
        EXPECT_EQ(r.app.settings.current(), nullptr);
        EXPECT_TRUE(r.app.dm->Start().ok());  // it had not been started
        EXPECT_EQ(r.tray->listeners.count(shell::kEventTrayClicked), 0u);
    }
}

TEST(ReadyStep, SilentAndDebugOptions) {
    Ready r;
    r.app.options.s = true;
    r.app.options.d = true;
    ASSERT_TRUE(r.run().ok());
    EXPECT_EQ(r.window->shows, 0);
    EXPECT_EQ(r.window->devTools, 1);
    // A tray click shows it.
    r.tray->listeners.fire({std::string(shell::kEventTrayClicked), {}});
    EXPECT_EQ(r.window->shows, 1);
}

TEST(ReadyStep, WithoutAModelListNoDeviceWorkAndNoListeners) {
    Ready r;
    fs::remove(r.dir / "resources/app/device/modellist.json");
    ASSERT_TRUE(r.run().ok());
    ASSERT_EQ(r.window->messages().size(), 1u);  // "AppReady" all the same
    EXPECT_TRUE(r.app.dm->Start().ok());          // never started
    EXPECT_EQ(r.tray->listeners.count(shell::kEventTrayClicked), 0u);
    EXPECT_EQ(r.window->listeners.count(shell::kEventWindowClosed), 0u);
    EXPECT_EQ(r.shell.listeners.count(shell::kEventSecondInstance), 0u);
}

TEST(ReadyStep, SettingsFileGivesTheVersionAndItsLanguageRelabelsTheTrayMenu) {
    Ready r;
    writeText(r.dir / "AppConfig.json", R"({"Version":"3.4","Language":"tr"})");
    ASSERT_TRUE(r.run().ok());
    EXPECT_EQ(r.window->messages().at(0).payload, R"("3.4")");
    EXPECT_EQ(r.menu->destroyed, 1);
    ASSERT_NE(r.tray->lastMenu, r.menu);
    EXPECT_EQ(r.tray->lastMenu->labels(), (std::vector<std::string>{"Yapilandirma", "Cikis"}));
    EXPECT_EQ(r.tray->lastMenu->created, 1);
    EXPECT_EQ(r.app.refs.menu(), r.tray->lastMenu);
    // The rebuilt items act like the first ones: show, then remove the icon and quit.
    r.tray->lastMenu->items[0].onClick();
    EXPECT_EQ(r.window->shows, 2);
    r.tray->lastMenu->items[1].onClick();
    EXPECT_EQ(r.tray->destroyed, 1);
    EXPECT_EQ(r.shell.quits, 1);
}

TEST(ReadyStep, SecondStartQuitsOnlyForQuitAppExactlyAndAClosedWindowStopsTheShell) {
    Ready r;
    ASSERT_TRUE(r.run().ok());
    const std::string second(shell::kEventSecondInstance);
    r.shell.listeners.fire({second, {"/usr/bin/tovi", "-s", "quitapp", "QUITAPP"}});
    EXPECT_EQ(r.shell.quits, 0);
    EXPECT_EQ(r.tray->destroyed, 0);
    r.shell.listeners.fire({second, {"/usr/bin/tovi", "QuitApp"}});
    EXPECT_EQ(r.shell.quits, 1);
    EXPECT_EQ(r.tray->destroyed, 1);

    r.window->listeners.fire({std::string(shell::kEventWindowClosed), {}});
    EXPECT_EQ(r.shell.stops, 1);
}

TEST(TrayMenu, SavedLanguageRelabelsTheMenuAndTheSameLanguageDoesNot) {
    Ready r;
    ASSERT_TRUE(r.run().ok());
    ASSERT_EQ(r.send("SaveAppConfig", R"({"Config":{"Version":"1.2","Language":"en"}})").payload, "true");
    EXPECT_EQ(r.tray->lastMenu, r.menu);
    ASSERT_EQ(r.send("SaveAppConfig", R"({"Config":{"Version":"1.2","Language":"tr"}})").payload, "true");
    ASSERT_NE(r.tray->lastMenu, r.menu);
    EXPECT_EQ(r.tray->lastMenu->labels(), (std::vector<std::string>{"Yapilandirma", "Cikis"}));
}

// Two saves at once (two quick language choices) end with the file, the current record and the
// tray menu's labels all from the same one of them.
TEST(TrayMenu, SavesAtOnceLeaveFileRecordAndMenuAgreeing) {
    Ready r;
    ASSERT_TRUE(r.run().ok());
    r.tray->newMenuDelay = std::chrono::milliseconds(2);
    const std::map<std::string, std::vector<std::string>> labels = {
        {"en", {"Configuration", "Exit"}}, {"tr", {"Yapilandirma", "Cikis"}}};
    int disagreements = 0;
    for (int round = 0; round < 40; ++round) {
        std::thread tr([&] { r.send("SaveAppConfig", R"({"Config":{"Version":"T","Language":"tr"}})"); });
        std::thread en([&] { r.send("SaveAppConfig", R"({"Config":{"Version":"E","Language":"en"}})"); });
        tr.join();
        en.join();
        const auto current = r.app.settings.current();
        core::AppConfig onDisk;
        ASSERT_TRUE(json::decode(readText(r.dir / "AppConfig.json"), onDisk).ok());
        const auto menu = r.app.refs.menu();
        const bool menuAgrees = menu == r.tray->lastMenu && r.tray->lastMenu &&
                                r.tray->lastMenu->labels() == labels.at(current->Language);
        if (!(onDisk == *current) || !menuAgrees) ++disagreements;
    }
    EXPECT_EQ(disagreements, 0);
}

// The settings file may be a link to where the user keeps it, with the mode the user gave it.
TEST(Settings, SaveWritesThroughALinkedSettingsFileAndKeepsItsMode) {
    Ready r;
    ASSERT_TRUE(r.run().ok());
    const fs::path kept = r.dir / "synced" / "AppConfig.json";
    writeText(kept, "{}");
    ::chmod(kept.c_str(), 0600);
    fs::create_symlink(kept, r.dir / "AppConfig.json");
    ASSERT_EQ(r.send("SaveAppConfig", R"({"Config":{"Version":"3","Language":"en"}})").payload, "true");
    EXPECT_TRUE(fs::is_symlink(r.dir / "AppConfig.json"));
    EXPECT_NE(readText(kept).find(R"("Version":"3")"), std::string::npos) << readText(kept);
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    fs::remove(r.dir / "AppConfig.json");
    writeText(r.dir / "AppConfig.json", "{}");
    ::chmod((r.dir / "AppConfig.json").c_str(), 0600);
    ASSERT_EQ(r.send("SaveAppConfig", R"({"Config":{"Version":"4","Language":"en"}})").payload, "true");
    ASSERT_EQ(::stat((r.dir / "AppConfig.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(TrayMenu, RebuildBeforeTheReadyStepDoesNothing) {
    Harness h;
    core::updateTrayMenu(h.app.refs, h.app.settings);
    EXPECT_EQ(h.app.refs.menu(), nullptr);
    EXPECT_EQ(h.tray->lastMenu, nullptr);
}

TEST(TrayMenu, MissingKeysGiveEmptyLabels) {
    Harness h;
    h.storeRefs();
    h.app.settings.setCurrent(core::AppConfig{.Language = "xx"});
    core::updateTrayMenu(h.app.refs, h.app.settings);
    ASSERT_NE(h.tray->lastMenu, nullptr);
    EXPECT_EQ(h.tray->lastMenu->labels(), (std::vector<std::string>{"", ""}));
}

}  // namespace
}  // namespace tovi::test
