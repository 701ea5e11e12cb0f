// The keyboard reached through a receiver (device key: the receiver's key + "_kb"): the
// VA-73 keyboard's operations, each sent as commands the receiver relays, over the
// receiver's handle and under the receiver's lock for the whole operation. No handle, lock
// or reader of its own; the keyboard's own reports are not forwarded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/dongle/dongle_peripheral_device.h"

namespace tovi::driver {

class DongleDevice;

class DongleKBDevice : public DonglePeripheralDevice {
public:
    explicit DongleKBDevice(std::shared_ptr<DongleDevice> dongle);

    std::shared_ptr<ConfigData> GetConfigData() override;
    List<LEDDefine> GetCustomLE() override;
    List<DPI> GetDPI() override;
    std::shared_ptr<DeviceInfo> GetDeviceInfo() override;
    bool Reset() override;
    bool SetAdvanceSetting(const AdvanceSetting& setting) override;
    bool SetConfigData(const ConfigData& config) override;
    bool SetCustomLE(const List<LEDDefine>& colours) override;
    bool SetDPI(const List<DPI>& dpis, const List<std::uint32_t>& levels) override;
    bool SetKeyDefine(Profile profile) override;
    bool SetLEDEffect(const LEDEffect& effect) override;
    bool SetMode(std::uint8_t mode) override;
    bool SetReportRate(const List<std::uint32_t>& usb, const List<std::uint32_t>& wl) override;
    bool UpdateLE(const List<LEDDefine>& colours) override;
    bool UpgradeFireware(const std::string& path, DriverNotifier* notifier) override;
};

}  // namespace tovi::driver
