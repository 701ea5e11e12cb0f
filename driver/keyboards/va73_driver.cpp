/*
 * Creates VA-73 drivers and opens VA73Device objects on their handles. Open uses shared_from_this,
 * so the driver must be owned by a shared_ptr, as NewVA73Driver makes it.
 */
#include "driver/keyboards/va73_driver.h"

#include "driver/family_driver.h"
#include "driver/family_ids.h"
#include "driver/keyboards/va73_device.h"

namespace tovi::driver {

DriverInfo VA73Driver::Info() const { return familyInfo(kVA73Name, kVA73ID); }

Result<std::shared_ptr<Device>> VA73Driver::Open(std::shared_ptr<HIDDeviceInfo> hid) {
    return openFamilyDevice<VA73Device>(shared_from_this(), std::move(hid));
}

std::shared_ptr<Driver> NewVA73Driver() { return std::make_shared<VA73Driver>(); }

}  // namespace tovi::driver
