#include "driver/dongle/dongle_driver.h"

#include "driver/dongle/dongle_device.h"
#include "driver/family_ids.h"
#include "driver/mouse_game/mouse_game_protocol.h"

namespace tovi::driver {

using namespace dongle;

namespace {

// One relayed exchange of a wired request; the accepted reply or nothing.
std::optional<std::vector<std::uint8_t>> relayed(exchange::Port device,
                                                 const std::optional<exchange::Request>& wired,
                                                 std::uint8_t raise) {
    if (!wired) return std::nullopt;
    auto req = relay(*wired, raise);
    if (!req) return std::nullopt;
    return exchange::transact(device, *req);
}

std::shared_ptr<DeviceInfo> mouseState(exchange::Port device,
                                       const std::optional<exchange::Request>& wired) {
    auto reply = relayed(device, wired, kMouseRelay);
    return reply ? parseMouseDeviceInfo(*reply) : nullptr;
}

}  // namespace

DriverInfo DongleDriver::Info() const {
    DriverInfo info;
    info.Name = kDongleName;
    info.IDTtable = std::vector<HIDDeviceID>{kDongleID};
    return info;
}

Result<std::shared_ptr<Device>> DongleDriver::Open(std::shared_ptr<HIDDeviceInfo> hid) {
    if (!hid) return Error{"hidapi: failed to open device"};
    auto handle = hid::open(*hid);
    if (!handle) return Error{handle.error()};
    std::shared_ptr<Device> device = std::make_shared<DongleDevice>(
        shared_from_this(), std::move(hid), std::move(handle).value());
    return device;
}

// ---- own commands ----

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

// ---- relayed to the mouse ----

std::shared_ptr<DeviceInfo> DongleDriver::CMD_GetMouseModelInfo(exchange::Port device) const {
    auto reply = relayed(device, mouse_game::buildGetModelInfo(), kMouseRelay);
    return reply ? parseModelInfo(*reply) : nullptr;
}

std::shared_ptr<DeviceInfo> DongleDriver::CMD_GetMouseDeviceInfo(exchange::Port device,
                                                                 std::uint8_t mode,
                                                                 std::uint8_t dpi) const {
    return mouseState(device, mouse_game::buildGetDeviceInfo(mode, dpi));
}

std::shared_ptr<DeviceInfo> DongleDriver::CMD_SetMouseDPILevels(
    exchange::Port device, std::span<const std::uint8_t> levels) const {
    return mouseState(device, mouse_game::buildSetDPILevels(levels));
}

std::shared_ptr<DeviceInfo> DongleDriver::CMD_SetMouseReportRate(
    exchange::Port device, std::span<const std::uint32_t> usbRR,
    std::span<const std::uint32_t> wlRR) const {
    return mouseState(device, mouse_game::buildSetReportRate(usbRR, wlRR));
}

std::shared_ptr<DeviceInfo> DongleDriver::CMD_SetMouseAdvanceSetting(
    exchange::Port device, const AdvanceSetting& advance) const {
    return mouseState(device, mouse_game::buildSetAdvanceSetting(advance));
}

std::shared_ptr<DeviceInfo> DongleDriver::CMD_SetMouseLEDEffect(exchange::Port device,
                                                                const LEDEffect& le) const {
    return mouseState(device, mouse_game::buildSetLEDEffect(le));
}

std::optional<DPIInfo> DongleDriver::CMD_GetMouseDPIInfo(
    exchange::Port device, std::uint8_t ctrl,
    const std::optional<std::vector<std::uint8_t>>& values) const {
    auto reply = relayed(device, mouse_game::buildGetDPIInfo(ctrl, values), kMouseRelay);
    return reply ? mouse_game::parseDPIInfo(*reply) : std::nullopt;
}

List<DPI> DongleDriver::CMD_GetMouseDPIs(exchange::Port device, std::uint8_t dpitype) const {
    auto reply = relayed(device, mouse_game::buildGetDPIs(), kMouseRelay);
    return reply ? mouse_game::parseDPIs(dpitype, *reply) : std::nullopt;
}

bool DongleDriver::CMD_WriteMouseFIFO(exchange::Port device, std::uint8_t offset,
                                      std::span<const std::uint8_t> data) const {
    return flash::CMD_WriteFIFO(device, kMouseFlash, offset, data);
}

bool DongleDriver::CMD_WriteMouseFlash(exchange::Port device, std::uint16_t addr, std::uint8_t len,
                                       std::uint16_t checksum) const {
    return flash::CMD_WriteFlash(device, kMouseFlash, addr, len, checksum);
}

std::optional<std::vector<std::uint8_t>> DongleDriver::CMD_ReadMouseFlash(exchange::Port device,
                                                                          std::uint16_t addr,
                                                                          std::uint8_t len) const {
    return flash::CMD_ReadFlash(device, kMouseFlash, addr, len);
}

bool DongleDriver::CMD_EraseMouseFlash(exchange::Port device, std::uint8_t bank) const {
    return flash::CMD_EraseFlash(device, kMouseFlash, bank);
}

bool DongleDriver::CMD_MouseReset(exchange::Port device) const {
    return relayed(device, mouse_game::buildReset(), kMouseRelay).has_value();
}

// ---- relayed to the keyboard (VA-73's layouts, which are the mouse's) ----

std::shared_ptr<DeviceInfo> DongleDriver::CMD_GetKBModelInfo(exchange::Port device) const {
    auto reply = relayed(device, mouse_game::buildGetModelInfo(), kKBRelay);
    return reply ? parseModelInfo(*reply) : nullptr;
}

std::shared_ptr<DeviceInfo> DongleDriver::CMD_GetKBDeviceInfo(exchange::Port device,
                                                              std::uint8_t mode) const {
    auto reply = relayed(device, mouse_game::buildGetDeviceInfo(mode, 0), kKBRelay);
    return reply ? parseKBDeviceInfo(*reply) : nullptr;
}

std::shared_ptr<DeviceInfo> DongleDriver::CMD_SetKBLEDEffect(exchange::Port device,
                                                             const LEDEffect& le) const {
    auto reply = relayed(device, mouse_game::buildSetLEDEffect(le), kKBRelay);
    return reply ? parseKBDeviceInfo(*reply) : nullptr;
}

bool DongleDriver::CMD_WriteKBFIFO(exchange::Port device, std::uint8_t offset,
                                   std::span<const std::uint8_t> data) const {
    return flash::CMD_WriteFIFO(device, kKBFlash, offset, data);
}

bool DongleDriver::CMD_WriteKBFlash(exchange::Port device, std::uint16_t addr, std::uint8_t len,
                                    std::uint16_t checksum) const {
    return flash::CMD_WriteFlash(device, kKBFlash, addr, len, checksum);
}

std::optional<std::vector<std::uint8_t>> DongleDriver::CMD_ReadKBFlash(exchange::Port device,
                                                                       std::uint16_t addr,
                                                                       std::uint8_t len) const {
    return flash::CMD_ReadFlash(device, kKBFlash, addr, len);
}

bool DongleDriver::CMD_EraseKBFlash(exchange::Port device, std::uint8_t bank) const {
    return flash::CMD_EraseFlash(device, kKBFlash, bank);
}

bool DongleDriver::CMD_KBReset(exchange::Port device) const {
    return relayed(device, mouse_game::buildReset(), kKBRelay).has_value();
}

std::shared_ptr<Driver> NewDongleDriver() { return std::make_shared<DongleDriver>(); }

}  // namespace tovi::driver
