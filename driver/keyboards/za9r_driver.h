// The ZA-9R keyboard's family driver: its HID identity, Open, and its commands, each one
// exchange on the keyboard's handle: the shared ones (family_commands.h) and its state read.
#pragma once

#include <memory>

#include "driver/family_commands.h"
#include "driver/interfaces.h"

namespace tovi::driver {

class ZA9RDriver : public Driver, public FamilyCommands, public std::enable_shared_from_this<ZA9RDriver> {
public:
    ZA9RDriver();

    DriverInfo Info() const override;
    Result<std::shared_ptr<Device>> Open(std::shared_ptr<HIDDeviceInfo> hid) override;

    // Its state block, with its firmware identity; none when it was not accepted.
    std::shared_ptr<DeviceInfo> CMD_GetDeviceInfo(exchange::Port device) const;
};

std::shared_ptr<Driver> NewZA9RDriver();

}  // namespace tovi::driver
