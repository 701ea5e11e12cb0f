// The keyboard reached through a receiver (device key: the receiver's key + "_kb"): the
// VA-73 keyboard's operations, each sent as commands the receiver relays, over the
// receiver's handle and under the receiver's lock for the whole operation. No handle, lock
// or reader of its own; the keyboard's own reports are not forwarded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "driver/interfaces.h"
#include "driver/keycodes.h"

namespace tovi::driver {

class DongleDevice;
class HidDevice;

class DongleKBDevice : public Device {
public:
    explicit DongleKBDevice(std::shared_ptr<DongleDevice> dongle);

    const int layerSize = 1024;
    const int fifoSize = 256;
    const int bankSize = 256;
    const int writeFIFOMax = 11;
    const int readFlashMax = 27;
    const MacroOPMap macroOPMap;

    Status Close() override;
    std::shared_ptr<ConfigData> GetConfigData() override;
    List<LEDDefine> GetCustomLE() override;
    List<DPI> GetDPI() override;
    std::shared_ptr<DeviceInfo> GetDeviceInfo() override;
    bool IsRun() override;
    bool Reset() override;
    bool SetAdvanceSetting(const AdvanceSetting& setting) override;
    bool SetConfigData(const ConfigData& config) override;
    bool SetCustomLE(const List<LEDDefine>& colours) override;
    bool SetDPI(const List<DPI>& dpis, const List<std::uint32_t>& levels) override;
    bool SetKeyDefine(Profile profile) override;
    bool SetLEDEffect(const LEDEffect& effect) override;
    bool SetMode(std::uint8_t mode) override;
    bool SetReportRate(const List<std::uint32_t>& usb, const List<std::uint32_t>& wl) override;
    Status Start(DeviceNotifier* notifier) override;
    Status Stop() override;
    bool UpdateLE(const List<LEDDefine>& colours) override;
    bool UpgradeFireware(const std::string& path, DriverNotifier* notifier) override;

    // Flash transfer over relayed commands (the receiver's lock held by the caller).
    std::optional<std::vector<std::uint8_t>> ReadFlash(HidDevice& device, std::uint16_t addr,
                                                       std::uint16_t len) const;
    bool WriteFIFO(HidDevice& device, std::span<const std::uint8_t> data) const;
    bool WriteFlash(HidDevice& device, std::uint16_t addr, std::span<const std::uint8_t> data) const;

private:
    const std::shared_ptr<DongleDevice> dongle_;
};

}  // namespace tovi::driver
