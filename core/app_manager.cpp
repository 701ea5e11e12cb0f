#include "core/app_manager.h"

#include "common/crash_guard.h"
#include "core/profiles.h"

namespace tovi::core {

std::vector<ProfileApp> profileAppChanges(const driver::DeviceMap& devices,
                                          const StoreContext& store, const std::string& oldApp,
                                          const std::string& newApp) {
    std::vector<ProfileApp> changes;
    for (const auto& [key, data] : devices) {
        if (!data || !data->Model || data->Model->Type != "Mouse") continue;
        if (data->RFDevice && !(data->Info && data->Info->Mouse.Online)) continue;
        const std::string& model = data->Model->ModelID;
        for (const auto& name : getProfiles(store, model)) {
            const auto profile = readProfile(store, model, name);
            if (!profile || !profile->LinkApps) continue;
            for (const auto& entry : *profile->LinkApps) {
                // The empty path means "no application"; an entry must not match it.
                if (entry.empty()) continue;
                const std::string target = platform::normalizeExecutablePath(entry);
                if (target == oldApp) changes.push_back({key, name, entry, false});
                if (target == newApp) changes.push_back({key, name, entry, true});
            }
        }
    }
    return changes;
}

AppManager::AppManager(AppNotifier* notifier, AppManagerContext context)
    : notifier_(notifier), context_(std::move(context)) {
    if (!context_.foreground) context_.foreground = platform::openForeground();
}

AppManager::~AppManager() { Stop(); }

Status AppManager::Start() {
    std::lock_guard lock(lk_);
    if (running_) return Status::Fail("AppManager already started");
    running_ = true;
    stopRequested_ = false;
    thread_ = std::thread([this] { run(); });
    return Status::Ok();
}

void AppManager::Stop() {
    std::unique_lock lock(lk_);
    if (!thread_.joinable()) return;
    stopRequested_ = true;
    wake_.notify_all();
    std::thread thread = std::move(thread_);
    lock.unlock();
    thread.join();
    lock.lock();
    // Cleared so that a later Start runs the watcher again.
    running_ = false;
    stopRequested_ = false;
}

Result<std::string> AppManager::GetForegroundProcessPath() {
    auto path = context_.foreground->processPath();
    if (!path) return Error{path.error()};
    return platform::normalizeExecutablePath(*path);
}

void AppManager::run() {
    crash::ThreadGuard guard;
    try {
        std::unique_lock lock(lk_);
        while (!stopRequested_) {
            // A look reads the profiles under the library's lock: it runs without this one,
            // which Stop takes, so the two are never held together and a Stop waits for no
            // more than the look under way.
            lock.unlock();
            tick();
            lock.lock();
            // The lock is released while waiting, so Stop can raise the signal at any time.
            wake_.wait_for(lock, context_.tick, [this] { return stopRequested_; });
        }
    } catch (...) {
        notifier_->Panic();
    }
}

void AppManager::tick() {
    auto found = GetForegroundProcessPath();
    std::string path = found ? std::move(*found) : std::string();
    if (path != currentApp_) {
        // Nothing can be pushed before the window and the data folder exist.
        auto window = context_.window ? context_.window() : nullptr;
        auto folder = context_.dataFolder ? context_.dataFolder() : std::nullopt;
        auto devices = window && folder && context_.deviceList ? context_.deviceList()
                                                               : std::nullopt;
        if (devices) {
            const StoreContext store{*folder};
            for (const auto& change : profileAppChanges(*devices, store, currentApp_, path))
                window->sendMessage("ProfileApp", shell::EncodedJson{json::encode(change)});
        }
    }
    currentApp_ = std::move(path);
}

std::unique_ptr<AppManager> NewAppManager(AppNotifier* notifier, AppManagerContext context) {
    return std::make_unique<AppManager>(notifier, std::move(context));
}

}  // namespace tovi::core
