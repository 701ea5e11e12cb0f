// The foreground watcher: once a second it looks at which executable owns the foreground
// window and, when that changes, tells the window which linked profiles of the connected mice
// of type "Mouse" stop and start being active ("ProfileApp"). It only announces: no profile
// or device is changed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "core/notifier.h"
#include "core/storage_paths.h"
#include "driver/records.h"
#include "platform/foreground.h"

namespace tovi::core {

// Payload of "ProfileApp".
struct ProfileApp {
    std::string Device;  // device key
    std::string Name;    // the profile's file name in the model's profile folder
    std::string App;     // the LinkApps entry exactly as stored
    bool Active = false;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Device", &ProfileApp::Device),
                          json::field("Name", &ProfileApp::Name),
                          json::field("App", &ProfileApp::App),
                          json::field("Active", &ProfileApp::Active)};
    }
    bool operator==(const ProfileApp&) const = default;
};

// What the watcher reads and where it sends.
struct AppManagerContext {
    // The device manager's list (Manager::GetDeviceList); none while there is no manager.
    std::function<std::optional<driver::DeviceMap>()> deviceList;
    // The data folder holding the profiles; none until it is known (the ready step).
    std::function<std::optional<std::filesystem::path>()> dataFolder;
    // The first window; null until the ready step stored it, and nothing is pushed till then.
    WindowSource window;
    // Null: the desktop session's own (platform::openForeground()).
    std::unique_ptr<platform::Foreground> foreground;
    // The pause between two looks; one second in the product, shorter in tests.
    std::chrono::nanoseconds tick = std::chrono::seconds(1);
};

// The "ProfileApp" pushes of one change of the foreground application from oldApp to newApp
// (both normalized, platform::normalizeExecutablePath; empty: none). Devices whose model is
// not exactly of type "Mouse", and mice reached through a receiver that are not online, give
// nothing. For each device, each profile of its model in getProfiles order that reads, and
// each LinkApps entry in order: Active false when the entry names oldApp, then Active true when
// it names newApp. An empty entry names no application.
std::vector<ProfileApp> profileAppChanges(const driver::DeviceMap& devices,
                                          const StoreContext& store, const std::string& oldApp,
                                          const std::string& newApp);

class AppManager {
public:
    // `notifier` must outlive the watcher; its Panic is called when the watcher's thread faults.
    AppManager(AppNotifier* notifier, AppManagerContext context);
    // Stops the watcher when it runs.
    ~AppManager();
    AppManager(const AppManager&) = delete;
    AppManager& operator=(const AppManager&) = delete;

    // Starts the watcher thread, which looks at once and then after every tick;
    // "AppManager already started" while it runs.
    Status Start();
    // Tells the thread to stop and waits until it has; returns at once when it does not run.
    void Stop();

    // The normalized path of the executable that owns the foreground window.
    Result<std::string> GetForegroundProcessPath();

private:
    void run();
    void tick();  // the watcher's thread, without lk_

    AppNotifier* const notifier_;
    AppManagerContext context_;

    std::mutex lk_;
    std::condition_variable wake_;
    bool running_ = false;        // from Start until the thread has been joined
    bool stopRequested_ = false;  // the stop signal
    std::thread thread_;

    // The foreground executable seen at the last look; empty when there was none. Only the
    // watcher's thread touches it.
    std::string currentApp_;
};

std::unique_ptr<AppManager> NewAppManager(AppNotifier* notifier, AppManagerContext context);

}  // namespace tovi::core
