#include "driver/dongle/dongle_mouse_device.h"

#include "driver/dongle/dongle_paired_link.h"

namespace tovi::driver {

DongleMouseDevice::DongleMouseDevice(const std::shared_ptr<DongleDevice>& dongle)
    : MouseGameDevice(dongle->mouseCommands(), DonglePairedLink::of(dongle, DongleDevice::Peripheral::Mouse)) {}

}  // namespace tovi::driver
