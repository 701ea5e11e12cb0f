#include "driver/dongle/dongle_kb_device.h"

#include "driver/dongle/dongle_paired_link.h"

namespace tovi::driver {

DongleKBDevice::DongleKBDevice(const std::shared_ptr<DongleDevice>& dongle)
    : VA73Device(dongle->keyboardCommands(), DonglePairedLink::of(dongle, DongleDevice::Peripheral::Keyboard)) {}

}  // namespace tovi::driver
