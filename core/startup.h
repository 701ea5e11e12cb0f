// The program's entry routine as a function of its arguments and environment: crash guard,
// command line, data folder, start-up settings, the one-shot options, logger, device manager,
// the shell's run and the stop.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/result.h"
#include "core/app_manager.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/shell_refs.h"
#include "core/upgrade_key.h"
#include "driver/manager.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/stop_signals.h"
#include "shell/shell.h"

namespace tovi::core {

class DriverNotifier;

// What the core owns for the life of the process once start-up has run.
struct AppState {
    Options options;                 // the switches and m are read by the ready step
    std::string appName;             // after the start-up replacement
    std::filesystem::path executableFolder;
    std::optional<std::filesystem::path> dataFolder;  // given (r) or installed; none: per-user
    Settings settings;               // the current settings record
    UpgradeKey upgrade;              // key of the device under firmware upgrade
    ShellRefs refs;                  // stored by the ready step
    std::unique_ptr<DriverNotifier> notifier;  // outlives dm
    std::unique_ptr<driver::Manager> dm;       // created, not started: the ready step starts it
    std::unique_ptr<AMNotifier> amNotifier;    // outlives am
    std::unique_ptr<AppManager> am;            // the foreground watcher
    // Requested as soon as the program starts to quit (the shell requests it before it closes
    // the window): requests that block (a file dialog, a child program, a wait for the ready
    // step) end then, so that nothing holds the process.
    std::stop_source quitting;
};

// The OS and shell services start-up uses; the defaults are the real ones.
// The program's resource store as the shell uses it at start (lookup, listing, restore, and the
// fingerprints that let the restore check skip unpacking).
shell::StoreOps programStoreOps();

struct StartupServices {
    std::function<Result<std::filesystem::path>()> executablePath;
    platform::Console* console = nullptr;
    std::function<std::unique_ptr<shell::Shell>()> makeShell;
    std::function<std::unique_ptr<driver::Manager>(driver::DriverNotifier*)> makeManager;
    // Ends the process at once when the shell's run failed (no stops); tests leave it empty
    // and runMain then answers 1.
    std::function<void(int)> exitNow;
    std::FILE* out = stdout;   // the v option's line
    std::FILE* err = stderr;   // command-line errors and the option list
    log::Logger* logger = nullptr;
    // The ready step and the window's message handler; they are given the core's state.
    std::function<shell::ReadyCallback(AppState&)> readyStep;
    std::function<shell::MessageHandler(AppState&)> messageHandler;
    // The resource store's operations handed to the shell when it is to restore the front-end.
    std::function<shell::StoreOps()> storeOps;
    // Takes the system's stop signals (platform::StopSignals::watch); tests leave it empty, and
    // the signals keep their default.
    std::function<Result<std::unique_ptr<platform::StopSignals>>(platform::StopSignals::Handler)> watchStopSignals;

    static StartupServices real();
};

// Runs the program; args[0] is the program's name. Answers the exit code: 0 for a normal end
// (a stop signal, SIGTERM, SIGINT or SIGHUP, among them: it stops the program as a quit does),
// the one-shot options, no executable path or no parent console for d/v, and help; 1 when the
// shell cannot start or its run fails; 2 for a command-line error.
int runMain(const std::vector<std::string>& args, const platform::Environment& env,
            StartupServices services = StartupServices::real());

}  // namespace tovi::core
