// One open VA-73 keyboard: its identity, its key-definition image and, as every keyboard, its
// colours, lighting, reset and boot (keyboard_device.h), each under the device's lock; written
// once for the keyboard on its own handle and for the keyboard paired to a receiver
// (DongleKBDevice).
#pragma once

#include <memory>

#include "driver/keyboards/keyboard_device.h"

namespace tovi::driver {

class VA73Commands;
class VA73Driver;

class VA73Device : public KeyboardDevice {
public:
    // The keyboard on its own handle.
    VA73Device(std::shared_ptr<const VA73Driver> driver, std::shared_ptr<HIDDeviceInfo> hid, HidDevice device);

    // Model information, then the state block; firmware identity from the first.
    std::shared_ptr<DeviceInfo> GetDeviceInfo() override;
    // False without sending for key sets the image cannot store as given
    // (va73::encodeFlashData). A written image is followed by the reload request.
    bool SetKeyDefine(Profile profile) override;

protected:
    // The keyboard reached through `linkage`, sending `commands`.
    VA73Device(std::shared_ptr<const VA73Commands> commands, Linkage linkage);

private:
    const std::shared_ptr<const VA73Commands> commands_;
};

}  // namespace tovi::driver
