#include "driver/manager.h"

#include <utility>

#include "driver/driver_list.h"
#include "driver/firmware_loader.h"

namespace tovi::driver {

Manager::Manager(DriverNotifier* notifier, std::vector<std::shared_ptr<Driver>> drivers,
                 std::chrono::milliseconds passInterval)
    : notifier_(notifier),
      passInterval_(passInterval),
      state_(std::move(drivers)),
      worker_([this] { Panic(); }) {}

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

Status Manager::Start() {
    std::lock_guard run(runMu_);
    if (running_) return Status::Fail("Driver.Manager already started");
    {
        std::lock_guard stop(stopMu_);
        stopRequested_ = false;
    }
    scanner_ = std::thread([this] { scan(); });
    running_ = true;
    return Status::Ok();
}

Status Manager::Stop() {
    std::lock_guard run(runMu_);
    return stopLocked();
}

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
        for (const auto& [key, data] : state_.devices) {
            if (!data->Device) continue;
            if (data->Device->IsRun()) (void)data->Device->Stop();
            (void)data->Device->Close();
        }
    }
    running_ = false;
    return Status::Ok();
}

void Manager::scan() {
    try {
        for (;;) {
            {
                std::lock_guard lock(lk_);
                if (runPass(state_, this)) {
                    auto copy = std::make_shared<DeviceMap>(copyDeviceMap(state_.devices));
                    worker_.post([this, copy] { notifier_->DeviceListChanged(std::move(*copy)); });
                }
            }
            std::unique_lock stop(stopMu_);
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

DeviceMap Manager::GetDeviceList() {
    std::lock_guard lock(lk_);
    return copyDeviceMap(state_.devices);
}

std::shared_ptr<DeviceData> Manager::GetDeviceData(const std::string& path) {
    std::lock_guard lock(lk_);
    const auto found = state_.devices.find(path);
    if (found == state_.devices.end()) return nullptr;
    return copyDeviceData(*found->second);
}

int Manager::GetBootCount(const std::string& name) {
    std::lock_guard lock(lk_);
    int count = 0;
    for (const auto& [key, data] : state_.devices) {
        if (state_.nameOf(data->Driver.get()) == name) ++count;
    }
    return count;
}

std::shared_ptr<DeviceData> Manager::GetBootDevice(const std::string& name) {
    std::lock_guard lock(lk_);
    for (const auto& [key, data] : state_.devices) {
        if (state_.nameOf(data->Driver.get()) == name) return copyDeviceData(*data);
    }
    return nullptr;
}

Manager::Lookup Manager::find(const std::string& path) {
    std::lock_guard lock(lk_);
    const auto found = state_.devices.find(path);
    if (found == state_.devices.end()) return {};
    return {found->second, found->second->Device};
}

void Manager::keepState(const std::string& path) {
    worker_.post([this, path] {
        std::lock_guard lock(lk_);
        storeState(state_, path);
    });
}

bool Manager::SetLEDEffect(const std::string& path, const LEDEffect& le) {
    return setKeepingState(path, [&](Device& d) { return d.SetLEDEffect(le); });
}

List<LEDDefine> Manager::GetCustomLE(const std::string& path) {
    const auto d = find(path).device;
    return d ? d->GetCustomLE() : std::nullopt;
}

bool Manager::SetCustomLE(const std::string& path, const List<LEDDefine>& cle) {
    const auto d = find(path).device;
    return d && d->SetCustomLE(cle);
}

bool Manager::SetMode(const std::string& path, std::uint8_t mode) {
    return setKeepingState(path, [&](Device& d) { return d.SetMode(mode); });
}

List<DPI> Manager::GetDPI(const std::string& path) {
    const auto d = find(path).device;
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
    const auto d = find(path).device;
    return d ? d->GetConfigData() : nullptr;
}

bool Manager::SetConfigData(const std::string& path, const ConfigData& config) {
    return setKeepingState(path, [&](Device& d) { return d.SetConfigData(config); });
}

bool Manager::SetKeyDefine(const std::string& path, Profile profile) {
    const auto [entry, device] = find(path);
    if (!device) return false;
    const bool done = device->SetKeyDefine(std::move(profile));
    keepState(path);
    if (!done) return false;
    std::lock_guard lock(lk_);
    entry->IsSet = true;
    return true;
}

bool Manager::Reset(const std::string& path) {
    const auto d = find(path).device;
    return d && d->Reset();
}

bool Manager::UpgradeFireware(const std::string& path, const std::string& file) {
    const auto d = find(path).device;
    if (!d) return false;
    if (auto loader = std::dynamic_pointer_cast<FirmwareLoader>(d)) {
        loader->SetUserFolder(UserFolder());
    }
    return d->UpgradeFireware(file, notifier_);
}

void Manager::Panic() { notifier_->Panic(); }

void Manager::ReadData(const std::string& path, std::any data) {
    worker_.post([this, path, data = std::move(data)] {
        std::lock_guard lock(lk_);
        handleReport(state_, path, data, *notifier_);
    });
}

}  // namespace tovi::driver
