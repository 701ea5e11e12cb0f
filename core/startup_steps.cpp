#include "core/startup_steps.h"

#include <cstdio>
#include <span>
#include <system_error>

#include "common/crash_guard.h"
#include "common/file_io.h"
#include "core/notifier.h"
#include "core/storage_files.h"
#include "core/version.h"
#include "platform/paths.h"
#include "shell/runtime_files.h"

namespace tovi::core {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIconPath = "resources/app/config/icon.ico";

// A folder that holds both the front-end and the unpacked runtime is used as it stands.
bool holdsResourcesAndVendor(const fs::path& folder) {
    return pathExists(folder / "resources") && pathExists(folder / "vendor");
}

std::string programName(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty()) return "tovi";
    return fs::path(args[0]).filename().string();
}

void setDumpFolder(const std::string& appData, const std::string& appName) {
    crash::setDumpFolder(appData.empty() ? std::string() : (fs::path(appData) / appName).string());
}

// The settings file's name for the application is used only when it is one plain folder name
// that the file system takes: it becomes the per-user folder that the u option deletes.
bool usableAppName(const std::string& name) {
    return isPlainPathComponent(name) && name.size() <= kMaxNameBytes;
}

void writeStartupRecord(const std::optional<fs::path>& settingsFile, const AppConfig& record) {
    if (!settingsFile) return;  // no settings file: the write simply fails
    (void)writeStoreFile(*settingsFile, encodeAppConfig(record));
}

}  // namespace

void StartupSteps::installCrashGuard() {
    crash::install();
    appData_ = platform::appDataFolder(env_);
    setDumpFolder(appData_, appName_);
}

fs::path StartupSteps::installedDefaultCopy() const {
    return exeFolder_ / "resources" / "resources" / "app" / "config" / "AppConfig.json";
}

std::optional<int> StartupSteps::readCommandLine() {
    const std::span<const std::string> rest =
        args_.empty() ? std::span<const std::string>() : std::span(args_).subspan(1);
    const ParsedOptions parsed = parseOptions(rest);
    if (parsed.outcome == ParsedOptions::Outcome::Help) {
        std::fputs(optionList(programName(args_)).c_str(), services_.err);
        return 0;
    }
    if (parsed.outcome == ParsedOptions::Outcome::Error) {
        std::fprintf(services_.err, "%s\n", parsed.error.c_str());
        std::fputs(optionList(programName(args_)).c_str(), services_.err);
        return 2;
    }
    state_ = std::make_unique<AppState>();
    state_->options = parsed.options;
    return std::nullopt;
}

std::optional<int> StartupSteps::findDataFolder() {
    const Options& o = state_->options;
    auto exe = services_.executablePath ? services_.executablePath()
                                        : Result<fs::path>(Error{"no executable path"});
    if (!exe) return 0;
    exeFolder_ = exe->parent_path();
    state_->executableFolder = exeFolder_;
    installedDefault_ = loadDefaultAppConfig(installedDefaultCopy());
    if (holdsResourcesAndVendor(exeFolder_ / "resources")) dataFolder_ = exeFolder_ / "resources";
    // Debug mode: standard output goes to the parent's console, or the program ends.
    if (o.d && !(services_.console && services_.console->attachParent())) return 0;
    // The r option wins over the installed layout.
    if (!o.r.empty()) {
        std::error_code ec;
        fs::path given = fs::absolute(o.r, ec);
        dataFolder_ = ec ? fs::path(o.r) : given;
    }
    state_->dataFolder = dataFolder_;
    return std::nullopt;
}

void StartupSteps::readSettings() {
    // Without a data folder: the per-user folder of the built-in name.
    fs::path defaultCopy = installedDefaultCopy();
    if (dataFolder_) {
        settingsFile_ = getAppConfigPath(*dataFolder_);
        defaultCopy = getDefaultAppConfigPath(*dataFolder_);
    } else if (!appData_.empty()) {
        const fs::path perUser = fs::path(appData_) / kBuiltInAppName;
        if (!pathExists(perUser)) (void)createFolders(perUser);  // failure: later writes fail
        settingsFile_ = getAppConfigPath(perUser);
        defaultCopy = getDefaultAppConfigPath(perUser);
    }
    record_ = readStartupAppConfig(installedDefault_, settingsFile_, defaultCopy);
    if (!record_.AppName.empty() && usableAppName(record_.AppName)) {
        appName_ = record_.AppName;
        setDumpFolder(appData_, appName_);
    }
    state_->appName = appName_;
    width_ = record_.WindowWidth == 0 ? 1200 : record_.WindowWidth;
    height_ = record_.WindowHeight == 0 ? 900 : record_.WindowHeight;
}

std::optional<int> StartupSteps::runOneShotOption() {
    const Options& o = state_->options;
    if (o.v) {  // the version line on the parent's console
        if (!services_.console || !services_.console->attachParent()) return 0;
        const std::string line = appName_ + " Version: V" + programVersion() + ", Config Version: V" +
                                 record_.Version + ", Built at " + builtAt() + "\n";
        std::fputs(line.c_str(), services_.out);
        std::fflush(services_.out);
        return 0;
    }
    if (o.u) {  // the per-user folder goes, and nothing above it
        if (!appData_.empty()) {
            std::error_code ec;
            fs::remove_all(fs::path(appData_) / appName_, ec);
        }
        return 0;
    }
    if (!o.l.empty()) {  // the language is stored
        record_.Language = o.l;
        writeStartupRecord(settingsFile_, record_);
        return 0;
    }
    if (o.autorun == "true" || o.autorun == "false") {  // any other text is ignored
        record_.AutoRun = o.autorun == "true";
        writeStartupRecord(settingsFile_, record_);
        return 0;
    }
    return std::nullopt;
}

void StartupSteps::prepareShell() {
    const Options& o = state_->options;
    if (o.k) {  // handed over to a running instance
        shellOptions_.switches.push_back("QuitApp");
        shellOptions_.onlyQuits = true;
    }
    if (dataFolder_) {
        shellOptions_.dataFolder = dataFolder_->string();
        // A folder the program began to restore and never finished (it was ended part-way) is
        // not a complete one: the restore goes on from where it stands.
        if (holdsResourcesAndVendor(*dataFolder_) && !shell::restoreUnfinished(*dataFolder_)) {
            shellOptions_.skipUnpack = true;
        } else if (services_.storeOps) {
            shellOptions_.store = services_.storeOps();
        }
    } else if (services_.storeOps) {
        shellOptions_.store = services_.storeOps();
    }
    homepage_ = o.h;
    if (homepage_.empty()) homepage_ = record_.Homepage;
    if (homepage_.empty()) homepage_ = "index.html";
}

void StartupSteps::watchStopSignals() {
    logger_ = services_.logger ? services_.logger : &log::logger();
    if (!services_.watchStopSignals) return;
    AppState& app = *state_;
    log::Logger& logger = *logger_;
    auto watcher = services_.watchStopSignals([&app, &logger](const std::string& name) {
        logger.print("stopping on {}", name);
        // Also while the program starts: every wait of its start ends at once, and the shell
        // quits.
        app.quitting.request_stop();
        app.refs.quit();
    });
    if (!watcher) {
        logger.print("the stop signals end the program at once: {}", watcher.error());
        return;
    }
    stopSignals_ = std::move(watcher).value();
}

void StartupSteps::startServices() {
    AppState& app = *state_;
    app.notifier = std::make_unique<DriverNotifier>([&app] { return app.refs.window(); }, app.upgrade);
    if (services_.makeManager) app.dm = services_.makeManager(app.notifier.get());
    // The boot loader keeps what an upgrade must not lose in the per-user folder.
    if (app.dm && !appData_.empty()) app.dm->SetUserFolder(fs::path(appData_) / appName_);

    // A failure to start the foreground watcher is ignored.
    app.amNotifier = std::make_unique<AMNotifier>();
    AppManagerContext ctx;
    ctx.deviceList = [&app]() -> std::optional<driver::DeviceMap> {
        if (!app.dm) return std::nullopt;
        return app.dm->GetDeviceList();
    };
    ctx.dataFolder = [&app]() -> std::optional<fs::path> {
        if (shell::Shell* s = app.refs.app()) return fs::path(s->dataFolder());
        return std::nullopt;
    };
    ctx.window = [&app] { return app.refs.window(); };
    app.am = NewAppManager(app.amNotifier.get(), std::move(ctx));
    if (app.am) (void)app.am->Start();

    logger_->print("Software Version: {}", programVersion());
    logger_->print("Running app built at {}", builtAt());
}

int StartupSteps::runShellAndStop() {
    AppState& app = *state_;
    log::Logger& logger = *logger_;
    shell::Options& so = shellOptions_;
    so.appName = appName_;
    so.iconPath = kIconPath;
    so.singleInstance = true;
    so.runtimeVersion = kRuntimeVersion;
    so.bridgeVersion = kBridgeVersion;
    so.logger = [&logger](const std::string& line) { logger.line(line); };
    so.tray = shell::TrayOptions{kIconPath, appName_};
    so.trayMenu = trayMenuItems(app.refs, "Configuration", "Exit");
    if (services_.readyStep) {
        so.onReady = services_.readyStep(app);
    } else {
        so.onReady = [&app](shell::Shell& shell, const std::vector<std::shared_ptr<shell::Window>>& windows,
                            const std::shared_ptr<shell::Tray>& tray,
                            const std::shared_ptr<shell::TrayMenu>& menu) {
            app.refs.store(&shell, windows, tray, menu);
            return Status::Ok();
        };
    }
    shell::WindowSpec window;
    window.homepage = homepage_;
    if (services_.messageHandler) window.onMessage = services_.messageHandler(app);
    else window.onMessage = [](shell::Window&, const shell::Message&) { return shell::HandlerResult{}; };
    window.options.width = width_;
    window.options.height = height_;
    so.windows.push_back(std::move(window));
    so.stopping = app.quitting;

    std::unique_ptr<shell::Shell> shell = services_.makeShell ? services_.makeShell() : nullptr;
    const Status run = shell ? shell->run(std::move(so)) : Status::Fail("no shell");
    // Whatever ended the run, requests still blocked end now: the shell joins their threads.
    app.quitting.request_stop();

    if (!run.ok()) {
        // The shell could not start or its run failed: end at once, without the stops.
        logger.print("running bootstrap failed: {}", run.message());
        if (services_.exitNow) services_.exitNow(1);
        // Tests only: the watchers' threads must not outlive the shell they reach.
        stopSignals_.reset();
        if (app.am) app.am->Stop();
        return 1;
    }
    // The stops: foreground watcher, then the device manager; their errors are ignored. An
    // upgrade under way is let finish first: a device stopped mid-write would be left in its
    // loader, and one told to restart into its loader a moment ago is looked for (the manager's
    // scans go on meanwhile), flashed and brought back. Only its wait for a loader that cannot be
    // opened ends with the stop.
    const std::string flashing = app.upgrade.get();
    if (!flashing.empty()) logger.print("stopping: the firmware upgrade of {} under way is finished first", flashing);
    if (app.am) app.am->Stop();
    app.upgrade.awaitEnd();
    if (app.dm) (void)app.dm->Stop();
    // The shell goes last, with the requests still running (the upgrade's own, whose end it waits
    // for), and with it the single-instance claim: until now a new start waits for our end. A
    // stop signal from here on changes nothing.
    stopSignals_.reset();
    shell.reset();
    if (!flashing.empty()) logger.print("the firmware upgrade of {} has ended; stopped", flashing);
    return 0;
}

}  // namespace tovi::core
