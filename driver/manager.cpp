/*
 * Keeps the device list in ManagerState, which the scanning thread refreshes each passInterval_
 * and which changes only through changeState. After every change it publishes a snapshot (view_,
 * under viewMu_). The look-ups and device operations read that snapshot without lk_, then call the
 * Device they find. Notifications and state saving go to worker_, away from the callers' threads.
 * Start and Stop are serialised by runMu_. Stop raises the stop flag, joins the scanner, then
 * stops and closes every open device.
 */
#include "driver/manager.h"

#include <algorithm>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "common/pause.h"
#include "driver/driver_list.h"
#include "driver/family_ids.h"
#include "driver/hid.h"
#include "driver/boot_loader_device.h"

namespace tovi::driver {

// worker_ gets a callback that calls Panic, which forwards to the notifier's Panic.
Manager::Manager(DriverNotifier* notifier, std::vector<std::shared_ptr<Driver>> drivers,
                 std::chrono::milliseconds passInterval)
    : notifier_(notifier),
      passInterval_(passInterval),
      state_(std::move(drivers)),
      worker_([this] { Panic(); }) {}

// Stops only a running manager, so a manager already stopped is destroyed without an error.
Manager::~Manager() {
    std::lock_guard run(runMu_);
    if (running_) (void)stopLocked();
}

std::unique_ptr<Manager> NewManager(DriverNotifier* notifier) {
    return std::make_unique<Manager>(notifier, DefaultDrivers());
}

void Manager::SetModelList(ModelList models) {
    std::lock_guard lock(lk_);
    state_.models = std::move(models);
}

void Manager::SetMockModel(std::string model) {
    std::lock_guard lock(lk_);
    state_.settings.mockModel = std::move(model);
}

void Manager::SetFuzzyModel(bool fuzzy) {
    std::lock_guard lock(lk_);
    state_.settings.fuzzyModel = fuzzy;
}

void Manager::SetUserFolder(std::filesystem::path folder) {
    std::lock_guard lock(folderMu_);
    userFolder_ = std::move(folder);
}

std::filesystem::path Manager::UserFolder() {
    std::lock_guard lock(folderMu_);
    return userFolder_;
}

// The flag is cleared before the thread starts, so a stop left from an earlier run does not end
// the new scan at once. firstPassRuns_ makes GetDeviceList wait for this run's first pass.
Status Manager::Start() {
    std::lock_guard run(runMu_);
    if (running_) return Status::Fail("Driver.Manager already started");
    {
        std::lock_guard stop(stopMu_);
        stopRequested_ = false;
    }
    {
        std::lock_guard view(viewMu_);
        firstPassRuns_ = true;
    }
    scanner_ = std::thread([this] { scan(); });
    running_ = true;
    return Status::Ok();
}

Status Manager::Stop() {
    std::lock_guard run(runMu_);
    return stopLocked();
}

// Callers hold runMu_, so Start cannot run between the flag being raised and running_ being
// cleared.
Status Manager::stopLocked() {
    if (!running_) return Status::Fail("Driver.Manager already stopped");
    {
        std::lock_guard stop(stopMu_);
        stopRequested_ = true;
    }
    stopCv_.notify_all();
    // A scanning thread that ended on a fault is joined at once.
    scanner_.join();
    {
        std::lock_guard lock(lk_);
        // A reader may be inside a read slice that hidapi cannot cut short (a second while its
        // device is idle): the devices stop side by side, so the stop waits about one slice in
        // all, not one per device.
        std::vector<std::jthread> stopping;
        for (const auto& [key, data] : state_.devices) {
            if (!data->Device) continue;
            // Each device stops and closes on its own jthread, and the vector joins them all as it
            // leaves scope. That happens before the lock_guard above releases lk_, so no pass can
            // see half-closed devices.
            stopping.emplace_back([device = data->Device] {
                if (device->IsRun()) (void)device->Stop();
                (void)device->Close();
            });
        }
    }
    running_ = false;
    return Status::Ok();
}

void Manager::scan() {
    // Releases GetDeviceList's waiters even when the first pass ends by an exception and the loop
    // never reaches its own firstPassEnded call.
    struct EndsFirstPass {
        Manager& m;
        ~EndsFirstPass() { m.firstPassEnded(); }
    } onExit{*this};
    try {
        for (;;) {
            changeState([this](ManagerState& state) {
                // A pass that reports no change publishes nothing and tells the core nothing.
                if (!runPass(state, this)) return;
                publish();  // the look-ups show the new list before the core hears of it
                auto copy = std::make_shared<DeviceMap>(copyDeviceMap(state.devices));
                worker_.post([this, copy] { notifier_->DeviceListChanged(std::move(*copy)); });
            });
            firstPassEnded();
            std::unique_lock stop(stopMu_);
            // Returns as soon as Stop raises the flag, since notify_all wakes the wait early.
            // Otherwise the next pass starts after passInterval_.
            if (stopCv_.wait_for(stop, passInterval_, [this] { return stopRequested_; })) return;
        }
    } catch (...) {
        // The thread ends here; Stop still joins it and closes the devices.
        notifier_->Panic();
    }
}

DeviceMap Manager::RefreshDevice() {
    std::lock_guard lock(lk_);
    return refreshDevice(state_);
}

// The copy is built before viewMu_ is taken, so readers wait only for the pointer swap, and
// readers still holding the old snapshot keep it alive. It reads state_.devices, so it is called
// from inside changeState.
void Manager::publish() {
    auto copy = std::make_shared<const DeviceMap>(copyDeviceMap(state_.devices));
    std::lock_guard view(viewMu_);
    view_ = std::move(copy);
}

std::shared_ptr<const DeviceMap> Manager::published() {
    std::lock_guard view(viewMu_);
    return view_;
}

// Only the first call after Start clears the flag and wakes waiters; later calls return at once.
void Manager::firstPassEnded() {
    {
        std::lock_guard view(viewMu_);
        if (!firstPassRuns_) return;
        firstPassRuns_ = false;
    }
    firstPassCv_.notify_all();
}

// Waits at most kFirstPassWait for the first pass. After that it returns whatever snapshot is
// published.
DeviceMap Manager::GetDeviceList() {
    std::shared_ptr<const DeviceMap> view;
    {
        std::unique_lock lock(viewMu_);
        firstPassCv_.wait_for(lock, kFirstPassWait, [this] { return !firstPassRuns_; });
        view = view_;
    }
    return copyDeviceMap(*view);
}

std::shared_ptr<DeviceData> Manager::GetDeviceData(const std::string& path) {
    const auto view = published();
    const auto found = view->find(path);
    if (found == view->end()) return nullptr;
    return copyDeviceData(*found->second);
}

// The driver list is fixed at construction, so its names are read without the lock.
int Manager::GetBootCount(const std::string& name) {
    const auto view = published();
    int count = 0;
    for (const auto& [key, data] : *view) {
        if (state_.nameOf(data->Driver.get()) == name) ++count;
    }
    return count;
}

std::shared_ptr<DeviceData> Manager::GetBootDevice(const std::string& name) {
    const auto view = published();
    for (const auto& [key, data] : *view) {
        if (state_.nameOf(data->Driver.get()) == name) return copyDeviceData(*data);
    }
    return nullptr;
}

// Taken under lk_ because SetModelList, SetMockModel and SetFuzzyModel replace the models and
// settings under that lock.
std::shared_ptr<Model> Manager::ModelFor(const FirmwareIdentity& id, bool isReceiver) {
    std::lock_guard lock(lk_);
    return matchModel(state_.models, state_.settings, id, isReceiver);
}

// Enumerates the bus afresh for each ID in the boot-loader driver's table. It matches the path
// together with the usage page and usage, so another collection on the same path does not count.
bool Manager::bootLoaderOnBus(const std::string& path) {
    for (const DriverInfo& info : state_.infos) {
        if (info.Name != kBootV1Name || !info.IDTtable) continue;
        for (const HIDDeviceID& id : *info.IDTtable) {
            for (const auto& record : hid::enumerate(id.VendorID, id.ProductID)) {
                if (record.Path == path && record.UsagePage == id.UsagePage && record.Usage == id.Usage) return true;
            }
        }
    }
    return false;
}

std::shared_ptr<DeviceData> Manager::AwaitBootLoader(const std::string& path, std::chrono::milliseconds patience,
                                                     std::stop_token stopping) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // Polls at a tenth of the pass interval, kept between 1 and 100 ms. For example, 500 ms gives
    // 50 ms, and 2 s gives 200 ms, clamped to 100 ms.
    const auto poll = std::clamp(passInterval_ / 10, std::chrono::milliseconds(1), std::chrono::milliseconds(100));
    for (;;) {
        auto data = GetDeviceData(path);
        // The path came back under a driver other than the boot loader: the device has left the
        // loader, and that entry is the answer.
        if (data && state_.nameOf(data->Driver.get()) != kBootV1Name) return data;
        if (data && data->Device) {
            auto* loader = dynamic_cast<BootLoaderDevice*>(data->Device.get());
            // The one upgrade that may run is this request's own, so nothing holds the loader for
            // long: a pass asking at the same moment is waited for, not taken as an answer.
            if (!loader || loader->ReachableOnceIdle()) return data;
        }
        // Not (yet) open on a live handle: worth waiting for only while a loader is there.
        if (!bootLoaderOnBus(path) || std::chrono::steady_clock::now() >= deadline) return data;
        // When pauseUnlessStopped reports true, the wait ends with null rather than the last entry
        // seen.
        if (pauseUnlessStopped(poll, stopping)) return nullptr;
    }
}

// The device comes from the published snapshot, so it may have left the bus since; its own calls
// then report failure.
std::shared_ptr<Device> Manager::find(const std::string& path) {
    const auto view = published();
    const auto found = view->find(path);
    if (found == view->end()) return nullptr;
    return found->second->Device;
}

// Saving goes through worker_, so the caller does not wait for lk_ behind a running pass.
void Manager::keepState(const std::string& path) {
    worker_.post([this, path] { changeState([&](ManagerState& state) { storeState(state, path); }); });
}

bool Manager::SetLEDEffect(const std::string& path, const LEDEffect& le) {
    return setKeepingState(path, [&](Device& d) { return d.SetLEDEffect(le); });
}

List<LEDDefine> Manager::GetCustomLE(const std::string& path) {
    const auto d = find(path);
    return d ? d->GetCustomLE() : std::nullopt;
}

bool Manager::SetCustomLE(const std::string& path, const List<LEDDefine>& cle) {
    const auto d = find(path);
    return d && d->SetCustomLE(cle);
}

bool Manager::SetMode(const std::string& path, std::uint8_t mode) {
    return setKeepingState(path, [&](Device& d) { return d.SetMode(mode); });
}

List<DPI> Manager::GetDPI(const std::string& path) {
    const auto d = find(path);
    return d ? d->GetDPI() : std::nullopt;
}

bool Manager::SetDPI(const std::string& path, const List<DPI>& dpis,
                     const List<std::uint32_t>& dpiLevels) {
    return setKeepingState(path, [&](Device& d) { return d.SetDPI(dpis, dpiLevels); });
}

bool Manager::SetReportRate(const std::string& path, const List<std::uint32_t>& usbRR,
                            const List<std::uint32_t>& wlRR) {
    return setKeepingState(path, [&](Device& d) { return d.SetReportRate(usbRR, wlRR); });
}

bool Manager::SetAdvanceSetting(const std::string& path, const AdvanceSetting& advance) {
    return setKeepingState(path, [&](Device& d) { return d.SetAdvanceSetting(advance); });
}

std::shared_ptr<ConfigData> Manager::GetConfigData(const std::string& path) {
    const auto d = find(path);
    return d ? d->GetConfigData() : nullptr;
}

bool Manager::SetConfigData(const std::string& path, const ConfigData& config) {
    return setKeepingState(path, [&](Device& d) { return d.SetConfigData(config); });
}

// State is kept even when the write fails. IsSet is marked only on success, and only if the entry
// still holds this same Device object, not one opened afresh on the same path.
bool Manager::SetKeyDefine(const std::string& path, Profile profile) {
    const auto device = find(path);
    if (!device) return false;
    const bool done = device->SetKeyDefine(std::move(profile));
    keepState(path);
    if (!done) return false;
    changeState([&](ManagerState& state) {
        // The entry that holds this device, unless the device left meanwhile.
        const auto found = state.devices.find(path);
        if (found != state.devices.end() && found->second->Device == device) found->second->IsSet = true;
    });
    return true;
}

bool Manager::Reset(const std::string& path) {
    const auto d = find(path);
    return d && d->Reset();
}

bool Manager::UpgradeFireware(const std::string& path, const std::string& file) {
    return UpgradeWithOutcome(path, file).ok();
}

// A missing device gives an empty outcome. A boot loader gets the user folder before it upgrades;
// any other device upgrades through UpgradeFireware and leaves the second member empty.
UpgradeOutcome Manager::UpgradeWithOutcome(const std::string& path, const std::string& file) {
    const auto d = find(path);
    if (!d) return {};
    if (auto loader = std::dynamic_pointer_cast<BootLoaderDevice>(d)) {
        loader->SetUserFolder(UserFolder());
        return loader->Upgrade(file, notifier_);
    }
    return {d->UpgradeFireware(file, notifier_), {}};
}

// Only a boot loader takes an image already in memory; any other device gives an empty outcome.
UpgradeOutcome Manager::UpgradeWithImage(const std::string& path, std::vector<std::uint8_t> image) {
    auto loader = std::dynamic_pointer_cast<BootLoaderDevice>(find(path));
    if (!loader) return {};
    loader->SetUserFolder(UserFolder());
    return loader->UpgradeImage(std::move(image), notifier_);
}

void Manager::Panic() { notifier_->Panic(); }

namespace {

// Passes the core each device change only once the look-ups show the records it follows from.
class PublishFirst final : public DriverNotifier {
public:
    // Publishes before each device-change call, while Panic and UpgradeProgress pass straight
    // through, because they change no record.
    PublishFirst(DriverNotifier& core, std::function<void()> publish)
        : core_(core), publish_(std::move(publish)) {}
    void DeviceChanged(const std::string& path, std::shared_ptr<DeviceInfo> info) override {
        publish_();
        core_.DeviceChanged(path, std::move(info));
    }
    void DeviceListChanged(DeviceMap devices) override {
        publish_();
        core_.DeviceListChanged(std::move(devices));
    }
    void Panic() override { core_.Panic(); }
    void UpgradeProgress(const std::string& path, std::int32_t progress) override {
        core_.UpgradeProgress(path, progress);
    }

private:
    DriverNotifier& core_;
    std::function<void()> publish_;
};

}  // namespace

// The report is handled on worker_ inside changeState, and any change it reports reaches the core
// only after publish has run.
void Manager::ReadData(const std::string& path, std::any data) {
    worker_.post([this, path, data = std::move(data)] {
        changeState([&](ManagerState& state) {
            PublishFirst notifier(*notifier_, [this] { publish(); });
            handleReport(state, path, data, notifier);
        });
    });
}

}  // namespace tovi::driver
