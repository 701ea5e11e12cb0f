// One open gaming mouse: its operations as sequences of its commands, each under the device's
// lock, written once for the mouse on its own handle and for the mouse paired to a receiver
// (DongleMouseDevice), which differ only in their link and in where their commands go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/family_device.h"
#include "driver/hid.h"
#include "driver/keycodes.h"

namespace tovi::driver {

class MouseGameCommands;
class MouseGameDriver;

class MouseGameDevice : public FamilyDevice {
public:
    // The mouse on its own handle, with a reader that forwards the state blocks the mouse
    // sends on its own; a read error (unplugged) ends the reader.
    MouseGameDevice(std::shared_ptr<const MouseGameDriver> driver, std::shared_ptr<HIDDeviceInfo> hid,
                    HidDevice device);

    std::shared_ptr<ConfigData> GetConfigData() override;
    List<DPI> GetDPI() override;
    std::shared_ptr<DeviceInfo> GetDeviceInfo() override;
    bool SetAdvanceSetting(const AdvanceSetting& setting) override;
    bool SetConfigData(const ConfigData& config) override;
    bool SetDPI(const List<DPI>& dpis, const List<std::uint32_t>& levels) override;
    bool SetKeyDefine(Profile profile) override;
    bool SetMode(std::uint8_t mode) override;
    bool SetReportRate(const List<std::uint32_t>& usb, const List<std::uint32_t>& wl) override;

protected:
    // The mouse reached through `linkage`, sending `commands`.
    MouseGameDevice(std::shared_ptr<const MouseGameCommands> commands, Linkage linkage);

private:
    const std::shared_ptr<const MouseGameCommands> commands_;
    const MacroOPMap macroOPMap_;
};

}  // namespace tovi::driver
