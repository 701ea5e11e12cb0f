#include "core/startup.h"

#include <cstdlib>
#include <span>
#include <system_error>

#include "assets/assets.h"
#include "common/crash_guard.h"
#include "common/file_io.h"
#include "core/app_config.h"
#include "core/dispatcher.h"
#include "core/notifier.h"
#include "core/ready_step.h"
#include "core/storage_files.h"
#include "core/version.h"
#include "platform/paths.h"

namespace tovi::core {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIconPath = "resources/app/config/icon.ico";

fs::path installedDefaultCopy(const fs::path& exeFolder) {
    return exeFolder / "resources" / "resources" / "app" / "config" / "AppConfig.json";
}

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

shell::StoreOps programStoreOps() {
    shell::StoreOps ops;
    ops.asset = [](std::string_view name) { return assets::Asset(name); };
    ops.assetDir = [](std::string_view name) { return assets::AssetDir(name); };
    ops.fingerprint = [](std::string_view name) -> Result<shell::ContentFingerprint> {
        auto fp = assets::AssetFingerprintOf(name);
        if (!fp) return Error{fp.error()};
        return shell::ContentFingerprint{fp->Size, fp->CRC32};
    };
    ops.restoreAssets = [](std::string_view target, std::string_view name) {
        return assets::RestoreAssets(target, name);
    };
    return ops;
}

StartupServices StartupServices::real() {
    StartupServices s;
    s.executablePath = [] { return platform::executablePath(); };
    s.console = &platform::processConsole();
    s.makeShell = [] { return shell::makeChromiumShell(); };
    s.makeManager = [](driver::DriverNotifier* n) { return driver::NewManager(n); };
    s.exitNow = [](int code) {
        std::fflush(nullptr);
        std::_Exit(code);
    };
    s.logger = &log::logger();
    s.readyStep = [](AppState& app) { return makeReadyStep(app); };
    s.messageHandler = [](AppState& app) { return makeMessageHandler(app); };
    s.storeOps = [] { return programStoreOps(); };
    return s;
}

int runMain(const std::vector<std::string>& args, const platform::Environment& env,
            StartupServices services) {
    // 1. The crash guard encloses everything that follows, the shell's run included.
    crash::install();
    const std::string appData = platform::appDataFolder(env);
    std::string appName = kBuiltInAppName;
    setDumpFolder(appData, appName);

    // 2. Command line.
    const std::span<const std::string> rest =
        args.empty() ? std::span<const std::string>() : std::span(args).subspan(1);
    const ParsedOptions parsed = parseOptions(rest);
    if (parsed.outcome == ParsedOptions::Outcome::Help) {
        std::fputs(optionList(programName(args)).c_str(), services.err);
        return 0;
    }
    if (parsed.outcome == ParsedOptions::Outcome::Error) {
        std::fprintf(services.err, "%s\n", parsed.error.c_str());
        std::fputs(optionList(programName(args)).c_str(), services.err);
        return 2;
    }
    auto state = std::make_unique<AppState>();
    const Options& o = state->options = parsed.options;

    // 3. The executable's folder.
    auto exe = services.executablePath ? services.executablePath()
                                       : Result<fs::path>(Error{"no executable path"});
    if (!exe) return 0;
    const fs::path exeFolder = exe->parent_path();
    state->executableFolder = exeFolder;

    // 4. The installed default copy of the settings.
    const AppConfig installedDefault = loadDefaultAppConfig(installedDefaultCopy(exeFolder));

    // 5. Installed layout.
    std::optional<fs::path> dataFolder;
    if (holdsResourcesAndVendor(exeFolder / "resources")) dataFolder = exeFolder / "resources";

    // 6. Debug mode: standard output goes to the parent's console, or the program ends.
    if (o.d && !(services.console && services.console->attachParent())) return 0;

    // 7. The r option wins over the installed layout.
    if (!o.r.empty()) {
        std::error_code ec;
        fs::path given = fs::absolute(o.r, ec);
        dataFolder = ec ? fs::path(o.r) : given;
    }
    state->dataFolder = dataFolder;

    // 8. Settings paths; without a data folder the per-user folder of the built-in name.
    std::optional<fs::path> settingsFile;
    fs::path defaultCopy = installedDefaultCopy(exeFolder);
    if (dataFolder) {
        settingsFile = getAppConfigPath(*dataFolder);
        defaultCopy = getDefaultAppConfigPath(*dataFolder);
    } else if (!appData.empty()) {
        const fs::path perUser = fs::path(appData) / kBuiltInAppName;
        if (!pathExists(perUser)) (void)createFolders(perUser);  // failure: later writes fail
        settingsFile = getAppConfigPath(perUser);
        defaultCopy = getDefaultAppConfigPath(perUser);
    }

    // 9. The start-up settings record.
    AppConfig record = readStartupAppConfig(installedDefault, settingsFile, defaultCopy);

    // 10. Application name and window size.
    if (!record.AppName.empty() && usableAppName(record.AppName)) {
        appName = record.AppName;
        setDumpFolder(appData, appName);
    }
    state->appName = appName;
    const int width = record.WindowWidth == 0 ? 1200 : record.WindowWidth;
    const int height = record.WindowHeight == 0 ? 900 : record.WindowHeight;

    // 11. v: the version line on the parent's console.
    if (o.v) {
        if (!services.console || !services.console->attachParent()) return 0;
        const std::string line = appName + " Version: V" + programVersion() +
                                 ", Config Version: V" + record.Version + ", Built at " +
                                 builtAt() + "\n";
        std::fputs(line.c_str(), services.out);
        std::fflush(services.out);
        return 0;
    }

    // 12. u: the per-user folder goes, and nothing above it.
    if (o.u) {
        if (!appData.empty()) {
            std::error_code ec;
            fs::remove_all(fs::path(appData) / appName, ec);
        }
        return 0;
    }

    // 13. Switches handed over to a running instance.
    std::vector<std::string> switches;
    if (o.k) switches.push_back("QuitApp");

    // 14. l: store the language and end.
    if (!o.l.empty()) {
        record.Language = o.l;
        writeStartupRecord(settingsFile, record);
        return 0;
    }

    // 15. autorun: store the switch and end; any other text is ignored.
    if (o.autorun == "true" || o.autorun == "false") {
        record.AutoRun = o.autorun == "true";
        writeStartupRecord(settingsFile, record);
        return 0;
    }

    // 16. What the shell is given as data folder, and whether it restores the front-end.
    shell::Options so;
    if (dataFolder) {
        so.dataFolder = dataFolder->string();
        if (holdsResourcesAndVendor(*dataFolder)) so.skipUnpack = true;
        else if (services.storeOps) so.store = services.storeOps();
    } else if (services.storeOps) {
        so.store = services.storeOps();
    }

    // 17. Homepage.
    std::string homepage = o.h;
    if (homepage.empty()) homepage = record.Homepage;
    if (homepage.empty()) homepage = "index.html";

    // 18. Logger.
    log::Logger& logger = services.logger ? *services.logger : log::logger();

    // 19. The driver notifier; the device manager is created with it (started by the ready step).
    AppState& app = *state;
    app.notifier = std::make_unique<DriverNotifier>([&app] { return app.refs.window(); },
                                                    app.upgrade);
    if (services.makeManager) app.dm = services.makeManager(app.notifier.get());
    // The boot loader keeps what an upgrade must not lose in the per-user folder.
    if (app.dm && !appData.empty()) app.dm->SetUserFolder(fs::path(appData) / appName);

    // 20. The foreground watcher; a failure to start is ignored.
    app.amNotifier = std::make_unique<AMNotifier>();
    {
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
    }

    // 21. Start-up lines.
    logger.print("Software Version: {}", programVersion());
    logger.print("Running app built at {}", builtAt());

    // 22. Start and run the shell.
    so.appName = appName;
    so.iconPath = kIconPath;
    so.singleInstance = true;
    so.switches = switches;
    so.runtimeVersion = kRuntimeVersion;
    so.bridgeVersion = kBridgeVersion;
    so.logger = [&logger](const std::string& line) { logger.line(line); };
    so.tray = shell::TrayOptions{kIconPath, appName};
    so.trayMenu = trayMenuItems(app.refs, "Configuration", "Exit");
    if (services.readyStep) {
        so.onReady = services.readyStep(app);
    } else {
        so.onReady = [&app](shell::Shell& shell, const std::vector<std::shared_ptr<shell::Window>>& windows,
                            const std::shared_ptr<shell::Tray>& tray,
                            const std::shared_ptr<shell::TrayMenu>& menu) {
            app.refs.store(&shell, windows, tray, menu);
            return Status::Ok();
        };
    }
    shell::WindowSpec window;
    window.homepage = homepage;
    if (services.messageHandler) window.onMessage = services.messageHandler(app);
    else window.onMessage = [](shell::Window&, const shell::Message&) { return shell::HandlerResult{}; };
    window.options.width = width;
    window.options.height = height;
    so.windows.push_back(std::move(window));
    so.stopping = app.quitting;

    std::unique_ptr<shell::Shell> shell = services.makeShell ? services.makeShell() : nullptr;
    const Status run = shell ? shell->run(std::move(so)) : Status::Fail("no shell");
    // Whatever ended the run, requests still blocked end now: the shell joins their threads.
    app.quitting.request_stop();

    // 23. The shell could not start or its run failed: end at once, without the stops.
    if (!run.ok()) {
        logger.print("running bootstrap failed: {}", run.message());
        if (services.exitNow) services.exitNow(1);
        // Tests only: the watcher's thread must not outlive the shell it reads.
        if (app.am) app.am->Stop();
        return 1;
    }

    // 24. The stops: foreground watcher, then the device manager; their errors are ignored.
    if (app.am) app.am->Stop();
    if (app.dm) (void)app.dm->Stop();
    return 0;
}

}  // namespace tovi::core
