#include "core/startup.h"

#include <cstdlib>

#include "assets/assets.h"
#include "core/dispatcher.h"
#include "core/ready_step.h"
#include "core/startup_steps.h"
#include "platform/paths.h"

namespace tovi::core {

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
    s.watchStopSignals = [](platform::StopSignals::Handler onSignal) { return platform::StopSignals::watch(std::move(onSignal)); };
    return s;
}

int runMain(const std::vector<std::string>& args, const platform::Environment& env,
            StartupServices services) {
    StartupSteps start(args, env, services);
    start.installCrashGuard();
    if (auto end = start.readCommandLine()) return *end;
    if (auto end = start.findDataFolder()) return *end;
    start.readSettings();
    if (auto end = start.runOneShotOption()) return *end;
    start.prepareShell();
    start.watchStopSignals();
    start.startServices();
    return start.runShellAndStop();
}

}  // namespace tovi::core
