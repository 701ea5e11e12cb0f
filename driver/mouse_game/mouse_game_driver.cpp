/*
 * Names the mouse family and opens a MouseGameDevice that holds this driver, which also acts as
 * the mouse's commands on its own handle.
 */
#include "driver/mouse_game/mouse_game_driver.h"

#include "driver/family_driver.h"
#include "driver/family_ids.h"
#include "driver/mouse_game/mouse_game_device.h"

namespace tovi::driver {

DriverInfo MouseGameDriver::Info() const { return familyInfo(kMouseName, kMouseGameID); }

Result<std::shared_ptr<Device>> MouseGameDriver::Open(std::shared_ptr<HIDDeviceInfo> hid) {
    return openFamilyDevice<MouseGameDevice>(shared_from_this(), std::move(hid));
}

std::shared_ptr<Driver> NewMouseGameDriver() { return std::make_shared<MouseGameDriver>(); }

}  // namespace tovi::driver
