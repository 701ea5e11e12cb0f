// The wired gaming mouse's family driver: its HID identity, Open, and the mouse's commands on
// its own handle (mouse_game_commands.h). It holds only constants and is shared by every open
// mouse.
#pragma once

#include <memory>

#include "driver/interfaces.h"
#include "driver/mouse_game/mouse_game_commands.h"

namespace tovi::driver {

class MouseGameDriver : public Driver,
                        public MouseGameCommands,
                        public std::enable_shared_from_this<MouseGameDriver> {
public:
    DriverInfo Info() const override;
    // A MouseGameDevice on the opened handle, its reader not started; the open's error as is.
    Result<std::shared_ptr<Device>> Open(std::shared_ptr<HIDDeviceInfo> hid) override;
};

std::shared_ptr<Driver> NewMouseGameDriver();

}  // namespace tovi::driver
