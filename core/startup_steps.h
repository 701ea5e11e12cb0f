// The program's start as a sequence of named steps (runMain, startup.h, runs them in order).
// Each step that may end the program answers its exit code then, and nothing when the start
// goes on; what the steps find out is kept here in the order they find it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "core/app_config.h"
#include "core/startup.h"
#include "platform/environment.h"
#include "shell/shell.h"

namespace tovi::core {

class StartupSteps {
public:
    StartupSteps(const std::vector<std::string>& args, const platform::Environment& env,
                 StartupServices& services)
        : args_(args), env_(env), services_(services) {}

    // The crash guard encloses everything that follows, the shell's run included.
    void installCrashGuard();

    // The options; help and a command-line error end the program.
    std::optional<int> readCommandLine();
    // The executable's folder, the installed default copy of the settings, the installed
    // layout, the d option's console and the r option: the data folder, when there is one.
    std::optional<int> findDataFolder();
    // The settings paths (the per-user folder made when it is the data folder), the start-up
    // settings record, and from it the application name and the window size.
    void readSettings();
    // v, u, l and autorun do their one thing and end the program.
    std::optional<int> runOneShotOption();
    // What the shell restores its front-end from, and the page it opens.
    void prepareShell();
    // The logger, and the system's stop signals, which then quit the program as the tray's Exit
    // does. Before any thread is started: every thread after it leaves the signals to the
    // watcher.
    void watchStopSignals();
    // The driver notifier, the device manager (started by the ready step), the foreground
    // watcher and the start-up lines.
    void startServices();
    // Runs the shell until the program quits, then stops the watcher and the device manager.
    int runShellAndStop();

private:
    std::filesystem::path installedDefaultCopy() const;

    const std::vector<std::string>& args_;
    const platform::Environment& env_;
    StartupServices& services_;
    std::string appData_;
    std::string appName_ = kBuiltInAppName;
    std::unique_ptr<AppState> state_;
    std::filesystem::path exeFolder_;
    std::optional<std::filesystem::path> dataFolder_;
    AppConfig installedDefault_;
    std::optional<std::filesystem::path> settingsFile_;
    AppConfig record_;
    int width_ = 0;
    int height_ = 0;
    shell::Options shellOptions_;
    std::string homepage_;
    log::Logger* logger_ = nullptr;
    // Ended before the shell goes: it quits through the shell's references.
    std::unique_ptr<platform::StopSignals> stopSignals_;
};

}  // namespace tovi::core
