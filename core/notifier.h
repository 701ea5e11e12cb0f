// The core's notifiers: device events become messages pushed to the window (withheld or
// relabelled while a firmware upgrade runs), and a fault reported by another thread becomes
// the crash dump.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "common/json.h"
#include "driver/interfaces.h"
#include "shell/shell.h"

namespace tovi::core {

class UpgradeKey;

// Payload of "DeviceChanged".
struct DeviceChangedPayload {
    std::string Device;
    std::shared_ptr<driver::DeviceInfo> Info;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Device", &DeviceChangedPayload::Device),
                          json::field("Info", &DeviceChangedPayload::Info)};
    }
};

// Payload of "UpgradeProgress".
struct UpgradeProgressPayload {
    std::string Device;
    std::int32_t Progress = 0;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Device", &UpgradeProgressPayload::Device),
                          json::field("Progress", &UpgradeProgressPayload::Progress)};
    }
};

// The "UpgradeProgress" Progress of an upgrade that ended in failure, which no percentage is.
inline constexpr std::int32_t kUpgradeFailedProgress = -1;

// Payload of "UpgradeProgress" when an upgrade ended in failure, with the sequence's error text.
// The page that asked hears it in its answer too; a page loaded anew during the upgrade never
// gets that answer, and learns the failure only from this.
struct UpgradeFailedPayload {
    std::string Device;
    std::int32_t Progress = kUpgradeFailedProgress;
    std::string Error;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("Device", &UpgradeFailedPayload::Device),
                          json::field("Progress", &UpgradeFailedPayload::Progress),
                          json::field("Error", &UpgradeFailedPayload::Error)};
    }
};

// The first window as stored by the ready step (taken under the shell-reference lock);
// null until then.
using WindowSource = std::function<std::shared_ptr<shell::Window>()>;

class DriverNotifier final : public driver::DriverNotifier {
public:
    DriverNotifier(WindowSource window, UpgradeKey& upgrade);

    void DeviceChanged(const std::string& path, std::shared_ptr<driver::DeviceInfo> info) override;
    void DeviceListChanged(driver::DeviceMap devices) override;
    [[noreturn]] void Panic() override;
    void UpgradeProgress(const std::string& path, std::int32_t progress) override;

    // While an upgrade runs: pushes "UpgradeProgress" with its key and its last progress again,
    // for a page loaded anew, which would otherwise see a boot loader and no upgrade.
    void RepeatUpgradeProgress();

    // The upgrade of `device` ended in failure: pushes "UpgradeProgress" with
    // kUpgradeFailedProgress and the error text. The sequence sends it as it clears the key,
    // under the key's lock, so no progress follows it and no list comes before it.
    void UpgradeFailed(const std::string& device, const std::string& error);

private:
    WindowSource window_;
    UpgradeKey& upgrade_;
};

// What the foreground watcher reports to the core.
class AppNotifier {
public:
    virtual ~AppNotifier() = default;
    // The watcher's thread met a fault.
    virtual void Panic() = 0;
};

class AMNotifier final : public AppNotifier {
public:
    [[noreturn]] void Panic() override;
};

}  // namespace tovi::core
