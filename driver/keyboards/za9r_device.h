// One open ZA-9R keyboard: as the VA-73 device, except that its identity comes from the
// device-information reply alone, its key table and colours are written without compare or
// erase and without a reload request, and its reader survives read errors until stopped
// (except one that says the keyboard has left the bus).
#pragma once

#include <memory>
#include <string>

#include "driver/keyboards/keyboard_device.h"

namespace tovi::driver {

class ZA9RDriver;

class ZA9RDevice : public KeyboardDevice {
public:
    ZA9RDevice(std::shared_ptr<const ZA9RDriver> driver, std::shared_ptr<HIDDeviceInfo> hid,
               HidDevice device);

    List<LEDDefine> GetCustomLE() override;
    std::shared_ptr<DeviceInfo> GetDeviceInfo() override;
    bool Reset() override;
    bool SetCustomLE(const List<LEDDefine>& colours) override;
    // Writes the first 0x700 bytes of the key table; false without sending for what the
    // table cannot store as given (za9r::encodeFlashData: only key set 0 is stored).
    bool SetKeyDefine(Profile profile) override;
    bool SetLEDEffect(const LEDEffect& effect) override;
    bool UpgradeFireware(const std::string& path, DriverNotifier* notifier) override;

private:
    const std::shared_ptr<const ZA9RDriver> driver_;
};

}  // namespace tovi::driver
