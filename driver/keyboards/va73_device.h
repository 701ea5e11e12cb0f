// One open VA-73 keyboard: key-definition image, per-key colours, lighting, reset and the
// restart into the boot loader, each under the device lock (va73_keyboard_device.h).
#pragma once

#include <memory>
#include <string>

#include "driver/keyboards/keyboard_device.h"

namespace tovi::driver {

class VA73Driver;

class VA73Device : public KeyboardDevice {
public:
    VA73Device(std::shared_ptr<const VA73Driver> driver, std::shared_ptr<HIDDeviceInfo> hid,
               HidDevice device);

    // 120 colours read back from flash; nothing when the read fails or the block is broken.
    List<LEDDefine> GetCustomLE() override;
    // Model information, then the device information; firmware identity from the first.
    std::shared_ptr<DeviceInfo> GetDeviceInfo() override;
    bool Reset() override;
    // False without sending for colours the block cannot store as given (va73::encodeCustomLE).
    bool SetCustomLE(const List<LEDDefine>& colours) override;
    // False without sending for key sets the image cannot store as given
    // (va73::encodeFlashData). A written image is followed by the reload request.
    bool SetKeyDefine(Profile profile) override;
    // False without sending for fields beyond their widths or a Gain or Smooth other than 0;
    // else true when the keyboard's reply shows exactly the requested lighting.
    bool SetLEDEffect(const LEDEffect& effect) override;
    // Only the restart into the boot loader; the image is written through the boot loader.
    bool UpgradeFireware(const std::string& path, DriverNotifier* notifier) override;

private:
    const std::shared_ptr<const VA73Driver> driver_;
};

}  // namespace tovi::driver
