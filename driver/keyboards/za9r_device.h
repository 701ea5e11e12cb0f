// One open ZA-9R keyboard: as the VA-73 (keyboard_device.h), except that its identity comes
// from its state block alone, its key table is written without compare or erase and without a
// reload request, and its reader survives read errors until stopped (except one that says the
// keyboard has left the bus).
#pragma once

#include <memory>

#include "driver/keyboards/keyboard_device.h"

namespace tovi::driver {

class ZA9RDriver;

class ZA9RDevice : public KeyboardDevice {
public:
    ZA9RDevice(std::shared_ptr<const ZA9RDriver> driver, std::shared_ptr<HIDDeviceInfo> hid, HidDevice device);

    std::shared_ptr<DeviceInfo> GetDeviceInfo() override;
    // Writes the first 0x700 bytes of the key table; false without sending for what the
    // table cannot store as given (za9r::encodeFlashData: only key set 0 is stored).
    bool SetKeyDefine(Profile profile) override;

private:
    const std::shared_ptr<const ZA9RDriver> driver_;
};

}  // namespace tovi::driver
