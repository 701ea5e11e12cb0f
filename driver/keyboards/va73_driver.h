// The VA-73 keyboard's family driver: its HID identity, Open, and the keyboard's commands on
// its own handle (va73_commands.h). It holds only constants and is shared by every open VA-73.
#pragma once

#include <memory>

#include "driver/interfaces.h"
#include "driver/keyboards/va73_commands.h"

namespace tovi::driver {

class VA73Driver : public Driver, public VA73Commands, public std::enable_shared_from_this<VA73Driver> {
public:
    DriverInfo Info() const override;
    // A VA73Device on the opened handle, its reader not started; the open's error as is.
    Result<std::shared_ptr<Device>> Open(std::shared_ptr<HIDDeviceInfo> hid) override;
};

std::shared_ptr<Driver> NewVA73Driver();

}  // namespace tovi::driver
