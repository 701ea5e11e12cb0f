// The keyboard reached through a receiver (device key: the receiver's key + "_kb"): the VA-73's
// device (va73_device.h) over the receiver's link, sending the commands the receiver relays.
// It cannot be switched into its boot loader; its own reports are not forwarded.
#pragma once

#include <memory>
#include <string>

#include "driver/keyboards/va73_device.h"

namespace tovi::driver {

class DongleDevice;

class DongleKBDevice : public VA73Device {
public:
    explicit DongleKBDevice(const std::shared_ptr<DongleDevice>& dongle);

    bool UpgradeFireware(const std::string& /*path*/, DriverNotifier* /*notifier*/) override { return false; }
};

}  // namespace tovi::driver
