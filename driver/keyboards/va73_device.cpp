#include "driver/keyboards/va73_device.h"

#include "driver/keyboards/va73_driver.h"

namespace tovi::driver {

using namespace va73;

VA73Device::VA73Device(std::shared_ptr<const VA73Driver> driver,
                       std::shared_ptr<HIDDeviceInfo> hid, HidDevice device)
    : KeyboardDevice(std::move(hid), std::move(device),
                     ReaderRules{kReportID, &va73::parseDeviceInfo, true}),
      driver_(std::move(driver)) {}

std::shared_ptr<DeviceInfo> VA73Device::GetDeviceInfo() {
    return withHandle(std::shared_ptr<DeviceInfo>(), [&](exchange::Port d) {
        auto model = driver_->CMD_GetModelInfo(d);
        if (!model) return std::shared_ptr<DeviceInfo>();
        auto info = driver_->CMD_GetDeviceInfo(d, block::kRead);
        if (!kept(info)) return std::shared_ptr<DeviceInfo>();
        info->FWID = model->FWID;
        info->FWVersion = model->FWVersion;
        return info;
    });
}

List<LEDDefine> VA73Device::GetCustomLE() {
    return withHandle(List<LEDDefine>(), [&](exchange::Port d) -> List<LEDDefine> {
        auto block = driver_->ReadFlash(d, kColourAddress, kColourBlockSize);
        if (!block) return std::nullopt;
        return decodeCustomLE(*block);
    });
}

bool VA73Device::SetCustomLE(const List<LEDDefine>& colours) {
    const auto block = encodeCustomLE(colours);
    if (!block) return false;
    return withHandle(false, [&](exchange::Port d) { return driver_->WriteFlash(d, kColourAddress, *block); });
}

bool VA73Device::SetKeyDefine(Profile profile) {
    const auto image = driver_->encodeFlashData(profile);
    if (!image) return false;
    return withHandle(false, [&](exchange::Port d) {
        if (!driver_->WriteFlash(d, kKeyImageAddress, *image)) return false;
        return kept(driver_->CMD_GetDeviceInfo(d, block::kReload));
    });
}

bool VA73Device::SetLEDEffect(const LEDEffect& effect) {
    if (!validLEDEffect(effect)) return false;
    return withHandle(false, [&](exchange::Port d) {
        auto reply = driver_->CMD_SetLEDEffect(d, effect);
        return kept(reply) && reply->LEDEffect == effect;
    });
}

bool VA73Device::Reset() {
    return withHandle(false, [&](exchange::Port d) { return driver_->CMD_Reset(d); });
}

bool VA73Device::UpgradeFireware(const std::string& /*path*/, DriverNotifier* /*notifier*/) {
    return withHandle(false, [&](exchange::Port d) { return driver_->CMD_Boot(d); });
}

}  // namespace tovi::driver
