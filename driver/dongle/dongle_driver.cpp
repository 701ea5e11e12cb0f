#include "driver/dongle/dongle_driver.h"

#include "driver/dongle/dongle_device.h"
#include "driver/family_driver.h"
#include "driver/family_ids.h"
#include "driver/keyboards/va73_protocol.h"
#include "driver/mouse_game/mouse_game_protocol.h"

namespace tovi::driver {

using namespace dongle;

DongleDriver::DongleDriver()
    : mouse(FamilyCommands::Route{.framing = mouse_game::kFraming,
                                  .flash = &kMouseFlash,
                                  .parseState = &parseMouseDeviceInfo,
                                  .relay = &relayToMouse}),
      keyboard(FamilyCommands::Route{.framing = va73::kFraming,
                                     .flash = &kKBFlash,
                                     .parseState = &parseKBDeviceInfo,
                                     .relay = &relayToKeyboard}) {}

DriverInfo DongleDriver::Info() const { return familyInfo(kDongleName, kDongleID); }

Result<std::shared_ptr<Device>> DongleDriver::Open(std::shared_ptr<HIDDeviceInfo> hid) {
    return openFamilyDevice<DongleDevice>(shared_from_this(), std::move(hid));
}

std::shared_ptr<DeviceInfo> DongleDriver::CMD_GetModelInfo(exchange::Port device) const {
    auto reply = exchange::transact(device, buildModelInfo());
    return reply ? parseModelInfo(*reply) : nullptr;
}

std::shared_ptr<DeviceInfo> DongleDriver::CMD_GetDeviceInfo(exchange::Port device) const {
    auto reply = exchange::transact(device, buildStatus());
    return reply ? parseDeviceInfo(*reply) : nullptr;
}

std::optional<RFDeviceInfo> DongleDriver::CMD_GetMouseID(exchange::Port device) const {
    auto reply = exchange::transact(device, buildMouseID());
    return reply ? parseRFDeviceInfo(*reply) : std::nullopt;
}

std::optional<RFDeviceInfo> DongleDriver::CMD_GetKBID(exchange::Port device) const {
    auto reply = exchange::transact(device, buildKBID());
    return reply ? parseRFDeviceInfo(*reply) : std::nullopt;
}

bool DongleDriver::CMD_Boot(exchange::Port device) const {
    return exchange::exchangeOk(device, buildBoot());
}

std::shared_ptr<Driver> NewDongleDriver() { return std::make_shared<DongleDriver>(); }

}  // namespace tovi::driver
