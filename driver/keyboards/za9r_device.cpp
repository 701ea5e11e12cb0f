#include "driver/keyboards/za9r_device.h"

#include <span>

#include "driver/keyboards/za9r_driver.h"

namespace tovi::driver {

using namespace za9r;

ZA9RDevice::ZA9RDevice(std::shared_ptr<const ZA9RDriver> driver,
                       std::shared_ptr<HIDDeviceInfo> hid, HidDevice device)
    : KeyboardDevice(std::move(hid), std::move(device),
                     ReaderRules{kReportID, &za9r::parseDeviceInfo, false}),
      driver_(std::move(driver)) {}

std::shared_ptr<DeviceInfo> ZA9RDevice::GetDeviceInfo() {
    return withHandle(std::shared_ptr<DeviceInfo>(), [&](exchange::Port d) {
        auto info = driver_->CMD_GetDeviceInfo(d);
        kept(info);
        return info;
    });
}

List<LEDDefine> ZA9RDevice::GetCustomLE() {
    return withHandle(List<LEDDefine>(), [&](exchange::Port d) -> List<LEDDefine> {
        auto block = driver_->ReadFlash(d, kColourAddress, va73::kColourBlockSize);
        if (!block) return std::nullopt;
        return va73::decodeCustomLE(*block);
    });
}

bool ZA9RDevice::SetCustomLE(const List<LEDDefine>& colours) {
    const auto block = va73::encodeCustomLE(colours);
    if (!block) return false;
    return withHandle(false, [&](exchange::Port d) { return driver_->WriteFlash(d, kColourAddress, *block); });
}

bool ZA9RDevice::SetKeyDefine(Profile profile) {
    const auto table = driver_->encodeFlashData(profile);
    if (!table) return false;
    const auto written = std::span<const std::uint8_t>(*table).first(kKeyTableSize);
    return withHandle(false, [&](exchange::Port d) { return driver_->WriteFlash(d, kKeyTableAddress, written); });
}

bool ZA9RDevice::SetLEDEffect(const LEDEffect& effect) {
    if (!va73::validLEDEffect(effect)) return false;
    return withHandle(false, [&](exchange::Port d) {
        auto reply = driver_->CMD_SetLEDEffect(d, effect);
        return kept(reply) && reply->LEDEffect == effect;
    });
}

bool ZA9RDevice::Reset() {
    return withHandle(false, [&](exchange::Port d) { return driver_->CMD_Reset(d); });
}

bool ZA9RDevice::UpgradeFireware(const std::string& /*path*/, DriverNotifier* /*notifier*/) {
    return withHandle(false, [&](exchange::Port d) { return driver_->CMD_Boot(d); });
}

}  // namespace tovi::driver
