#include "core/notifier.h"

#include "core/panic.h"
#include "core/upgrade_key.h"

namespace tovi::core {

DriverNotifier::DriverNotifier(WindowSource window, UpgradeKey& upgrade)
    : window_(std::move(window)), upgrade_(upgrade) {}

void DriverNotifier::DeviceChanged(const std::string& path,
                                   std::shared_ptr<driver::DeviceInfo> info) {
    auto window = window_ ? window_() : nullptr;
    if (!window) return;
    window->sendMessage("DeviceChanged", shell::EncodedJson{json::encode(DeviceChangedPayload{path, std::move(info)})});
}

void DriverNotifier::DeviceListChanged(driver::DeviceMap devices) {
    auto window = window_ ? window_() : nullptr;
    if (!window) return;
    // While an upgrade runs the page must not see the device leave and the boot loader arrive.
    if (!upgrade_.get().empty()) return;
    window->sendMessage("DeviceListChanged", shell::EncodedJson{json::encode(devices)});
}

void DriverNotifier::Panic() { panicDump(); }

void DriverNotifier::UpgradeProgress(const std::string&, std::int32_t progress) {
    const std::string key = upgrade_.progressed(progress);
    if (key.empty()) return;
    auto window = window_ ? window_() : nullptr;
    if (!window) return;
    // Under the key the page asked to upgrade, not the boot loader's that does the flashing.
    window->sendMessage("UpgradeProgress", shell::EncodedJson{json::encode(UpgradeProgressPayload{key, progress})});
}

void DriverNotifier::RepeatUpgradeProgress() {
    auto window = window_ ? window_() : nullptr;
    if (!window) return;
    // Sent under the key's lock, so it never reaches the page after the upgrade's end (which
    // clears the key first): a page told of an upgrade that has ended would wait for it.
    upgrade_.tellWhileUnderWay([&](const UpgradeUnderWay& now) {
        window->sendMessage("UpgradeProgress", shell::EncodedJson{json::encode(UpgradeProgressPayload{now.key, now.progress})});
    });
}

void DriverNotifier::UpgradeFailed(const std::string& device, const std::string& error) {
    auto window = window_ ? window_() : nullptr;
    if (!window) return;
    window->sendMessage("UpgradeProgress", shell::EncodedJson{json::encode(UpgradeFailedPayload{device, kUpgradeFailedProgress, error})});
}

void AMNotifier::Panic() { panicDump(); }

}  // namespace tovi::core
