// The device manager: the only entry point of the device layer. It owns the family drivers,
// the model list and the map of known devices; a scanning thread finds, probes, matches,
// opens and drops devices; pushed reports are completed and passed to the core.
//
// Threads and locks: the manager lock guards the map, the settings and every DeviceData; the
// scanning thread holds it for a whole pass, the report worker while it handles one report
// (DeviceChanged is called with it held, so the notifier must not call back into the
// manager). Whoever changes the records under the lock publishes copies of them before it
// lets go (changeState), and the core's look-ups (GetDeviceList, GetDeviceData, the boot
// look-ups, the device of a request) read the last copies under a lock of their own, so
// they never wait for a pass or for a device a pass or a report is waiting on (GetDeviceList
// waits for the first pass only, which has not yet looked at what is plugged in). Device
// operations run without the manager lock. Lock order: manager lock, then device lock;
// readers never take the manager lock. Pushed reports and list-change notices reach the
// notifier from one worker thread, in the order they happened.
#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "driver/boot_loader_device.h"
#include "driver/interfaces.h"
#include "driver/manager_state.h"
#include "driver/model_match.h"
#include "driver/serial_worker.h"

namespace tovi::driver {

class Manager final : public DeviceNotifier {
public:
    static constexpr std::chrono::milliseconds kPassInterval{1000};
    // How long GetDeviceList waits for a first pass still under way.
    static constexpr std::chrono::milliseconds kFirstPassWait{5000};

    // `notifier` must outlive the manager. `passInterval` is the pause after each pass
    // (one second in the product; tests shorten it).
    Manager(DriverNotifier* notifier, std::vector<std::shared_ptr<Driver>> drivers,
            std::chrono::milliseconds passInterval = kPassInterval);
    // Stops the manager when it runs; every thread is joined.
    ~Manager() override;
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Take effect from the next pass.
    void SetModelList(ModelList models);
    void SetMockModel(std::string model);
    void SetFuzzyModel(bool fuzzy);
    // The per-user folder, where a boot loader keeps what an upgrade must not lose while the
    // chip is flashed; empty: none (it is then kept in memory only). Takes effect from the next
    // upgrade.
    void SetUserFolder(std::filesystem::path folder);
    std::filesystem::path UserFolder();

    // "Driver.Manager already started" when it runs.
    Status Start();
    // "Driver.Manager already stopped" when it does not run. Waits for the scanning thread,
    // then stops every running reader and closes every open device; the map stays.
    Status Stop();

    // One enumeration and probing step over the current map (the scanning thread's step 1).
    DeviceMap RefreshDevice();

    // Copies of the records as last published; the core never sees the manager's own.
    // GetDeviceList alone first waits (up to kFirstPassWait) for a first pass still under way:
    // before it the empty map would say that nothing is plugged in, when nothing was looked at.
    DeviceMap GetDeviceList();
    std::shared_ptr<DeviceData> GetDeviceData(const std::string& path);
    // Entries whose driver has this Name ("BootV1").
    int GetBootCount(const std::string& name);
    std::shared_ptr<DeviceData> GetBootDevice(const std::string& name);

    // The model the list would match a device reporting this identity to, under the matching
    // settings of the passes (a receiver never takes the mock model); null when none.
    std::shared_ptr<Model> ModelFor(const FirmwareIdentity& id, bool isReceiver);
    // The entry under the key once the manager has it open on a handle that reaches its device.
    // A boot loader just plugged, or plugged back on the same path between two passes, is
    // (re)opened by the next passes: while one is on the bus under the key this waits for that,
    // up to `patience`. Any other entry is returned at once; null when there is none.
    // A stop of `stopping` ends the wait at once, with null.
    std::shared_ptr<DeviceData> AwaitBootLoader(const std::string& path, std::chrono::milliseconds patience,
                                                std::stop_token stopping = {});

    // Device operations by device key: false or null when no entry has the key or the entry
    // has no open device; otherwise the device's own answer.
    bool SetLEDEffect(const std::string& path, const LEDEffect& le);
    List<LEDDefine> GetCustomLE(const std::string& path);
    bool SetCustomLE(const std::string& path, const List<LEDDefine>& cle);
    bool SetMode(const std::string& path, std::uint8_t mode);
    List<DPI> GetDPI(const std::string& path);
    bool SetDPI(const std::string& path, const List<DPI>& dpis, const List<std::uint32_t>& dpiLevels);
    bool SetReportRate(const std::string& path, const List<std::uint32_t>& usbRR,
                       const List<std::uint32_t>& wlRR);
    bool SetAdvanceSetting(const std::string& path, const AdvanceSetting& advance);
    std::shared_ptr<ConfigData> GetConfigData(const std::string& path);
    bool SetConfigData(const std::string& path, const ConfigData& config);
    // On success the entry's IsSet becomes true.
    bool SetKeyDefine(const std::string& path, Profile profile);
    bool Reset(const std::string& path);
    bool UpgradeFireware(const std::string& path, const std::string& file);
    // UpgradeFireware, telling how it ended: a boot loader says why the block its chip keeps
    // across an upgrade was not put back (UpgradeFireware then answers false although the image
    // went in); any other device answers only whether it did what was asked.
    UpgradeOutcome UpgradeWithOutcome(const std::string& path, const std::string& file);
    // The boot loader under the key writes exactly these bytes (read and checked by the caller);
    // any other device answers that nothing was written.
    UpgradeOutcome UpgradeWithImage(const std::string& path, std::vector<std::uint8_t> image);

    // DeviceNotifier, called by the readers: never blocks on the manager lock.
    void Panic() override;
    void ReadData(const std::string& path, std::any data) override;

private:
    // Whether a boot loader is enumerated under the path now. The driver list is fixed at
    // construction, so it is read without the lock.
    bool bootLoaderOnBus(const std::string& path);
    // The open device under the key, from the published copies; null when none.
    std::shared_ptr<Device> find(const std::string& path);
    // Runs f(state_) under the manager lock, then publishes copies of the records.
    template <class F>
    auto changeState(F&& f) {
        std::lock_guard lock(lk_);
        struct Publish {
            Manager& m;
            ~Publish() { m.publish(); }
        } publishOnExit{*this};
        return f(state_);
    }
    void publish();  // lk_ held
    std::shared_ptr<const DeviceMap> published();
    void firstPassEnded();  // wakes GetDeviceList's waiters
    // After a setter: the state its reply carried goes into the entry, quietly (no
    // DeviceChanged), on the worker, after the reports that came before it.
    void keepState(const std::string& path);
    // set(device) for the entry's device, then keepState; false without a device.
    template <class F>
    bool setKeepingState(const std::string& path, F&& set) {
        const auto d = find(path);
        if (!d) return false;
        const bool done = set(*d);
        keepState(path);
        return done;
    }
    Status stopLocked();  // runMu_ held
    void scan();

    DriverNotifier* const notifier_;
    const std::chrono::milliseconds passInterval_;

    std::mutex lk_;  // the manager lock
    ManagerState state_;

    std::mutex viewMu_;  // held only to swap or take the pointer below, or to wait
    std::shared_ptr<const DeviceMap> view_ = std::make_shared<const DeviceMap>();
    bool firstPassRuns_ = false;  // from Start until the first pass ended (or the scan did)
    std::condition_variable firstPassCv_;

    // Start and Stop, serialised; never taken by the scanning thread.
    std::mutex runMu_;
    bool running_ = false;
    std::thread scanner_;

    // The stop signal the scanning thread waits on between passes.
    std::mutex stopMu_;
    std::condition_variable stopCv_;
    bool stopRequested_ = false;

    // The per-user folder, under a lock of its own: it is read by upgrades, which never take
    // the manager lock while a device works.
    std::mutex folderMu_;
    std::filesystem::path userFolder_;

    SerialWorker worker_;  // last: its thread may use everything above
};

// The manager of the product: the family drivers in their fixed order.
std::unique_ptr<Manager> NewManager(DriverNotifier* notifier);

}  // namespace tovi::driver
