// The gaming mouse reached through a receiver (device key: the receiver's key + "_mouse"): the
// wired mouse's device (mouse_game_device.h) over the receiver's link, sending the commands the
// receiver relays. It cannot be switched into its boot loader.
#pragma once

#include <memory>
#include <string>

#include "driver/mouse_game/mouse_game_device.h"

namespace tovi::driver {

class DongleDevice;

class DongleMouseDevice : public MouseGameDevice {
public:
    explicit DongleMouseDevice(const std::shared_ptr<DongleDevice>& dongle);

    bool UpgradeFireware(const std::string& /*path*/, DriverNotifier* /*notifier*/) override { return false; }
};

}  // namespace tovi::driver
