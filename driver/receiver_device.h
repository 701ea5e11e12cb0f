// What the manager needs of an opened receiver beyond the Device interface: devices for its
// paired mouse and keyboard. The receiver's device class implements it next to Device; the
// manager finds it with a dynamic cast, which is how it tells a receiver device apart.
#pragma once

#include <memory>
#include <optional>

#include "driver/interfaces.h"

namespace tovi::driver {

class ReceiverDevice {
public:
    virtual ~ReceiverDevice() = default;
    // A device for the paired mouse (keyboard) that works through this receiver's handle
    // and lock; it has no reader of its own.
    virtual std::shared_ptr<Device> NewDongleMouseDevice() = 0;
    virtual std::shared_ptr<Device> NewDongleKBDevice() = 0;
    // The paired keyboard's identity (FWID 0: none paired) once the receiver has answered for
    // it; until then each call may ask again, less and less often while it stays silent, so a
    // lost answer at the probe does not hide the keyboard for good. None while unanswered.
    virtual std::optional<RFDeviceInfo> PairedKeyboard() = 0;
};

}  // namespace tovi::driver
