/*
 * Creates the ZA-9R driver and opens ZA9RDevice objects on its handles. Its route adds its own
 * reset command to the framing, flash transfer and state parser. Open uses shared_from_this, so
 * the driver must be owned by a shared_ptr, as NewZA9RDriver makes it.
 */
#include "driver/keyboards/za9r_driver.h"

#include "driver/family_driver.h"
#include "driver/family_ids.h"
#include "driver/keyboards/za9r_device.h"
#include "driver/keyboards/za9r_protocol.h"

namespace tovi::driver {

using namespace za9r;

ZA9RDriver::ZA9RDriver()
    : FamilyCommands(Route{.framing = kFraming, .flash = &kFlash, .parseState = &parseDeviceInfo, .reset = cmd::Reset}) {}

DriverInfo ZA9RDriver::Info() const { return familyInfo(kZA9RName, kZA9RID); }

Result<std::shared_ptr<Device>> ZA9RDriver::Open(std::shared_ptr<HIDDeviceInfo> hid) {
    return openFamilyDevice<ZA9RDevice>(shared_from_this(), std::move(hid));
}

std::shared_ptr<DeviceInfo> ZA9RDriver::CMD_GetDeviceInfo(exchange::Port device) const {
    // The request carries no control byte; the reply is decoded by the route's parser,
    // za9r::parseDeviceInfo.
    return sendForState(device, buildGetDeviceInfo());
}

std::shared_ptr<Driver> NewZA9RDriver() { return std::make_shared<ZA9RDriver>(); }

}  // namespace tovi::driver
