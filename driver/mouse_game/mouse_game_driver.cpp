#include "driver/mouse_game/mouse_game_driver.h"

#include "driver/family_ids.h"
#include "driver/mouse_game/mouse_game_device.h"

namespace tovi::driver {

using namespace mouse_game;

MouseGameDriver::MouseGameDriver() : macroOPMap(newMacroOPMap()) {}

DriverInfo MouseGameDriver::Info() const {
    DriverInfo info;
    info.Name = kMouseName;
    info.IDTtable = std::vector<HIDDeviceID>{kMouseGameID};
    return info;
}

Result<std::shared_ptr<Device>> MouseGameDriver::Open(std::shared_ptr<HIDDeviceInfo> hid) {
    if (!hid) return Error{"hidapi: failed to open device"};
    auto handle = hid::open(*hid);
    if (!handle) return Error{handle.error()};
    std::shared_ptr<Device> device = std::make_shared<MouseGameDevice>(
        shared_from_this(), std::move(hid), std::move(handle).value());
    return device;
}

bool MouseGameDriver::CMD_WriteFlash(exchange::Port device, std::uint16_t addr, std::uint8_t len,
                                     std::uint16_t checksum) const {
    return flash::CMD_WriteFlash(device, kFlash, addr, len, checksum);
}

bool MouseGameDriver::CMD_WriteFIFO(exchange::Port device, std::uint8_t addr,
                                    std::span<const std::uint8_t> data) const {
    return flash::CMD_WriteFIFO(device, kFlash, addr, data);
}

std::optional<std::vector<std::uint8_t>> MouseGameDriver::CMD_ReadFlash(exchange::Port device,
                                                                        std::uint16_t addr,
                                                                        std::uint8_t len) const {
    return flash::CMD_ReadFlash(device, kFlash, addr, len);
}

bool MouseGameDriver::CMD_EraseFlash(exchange::Port device, std::uint8_t bank) const {
    return flash::CMD_EraseFlash(device, kFlash, bank);
}

bool MouseGameDriver::CMD_Boot(exchange::Port device) const {
    return exchange::exchangeOk(device, buildBoot());
}

bool MouseGameDriver::CMD_Reset(exchange::Port device) const {
    return exchange::exchangeOk(device, buildReset());
}

std::shared_ptr<DeviceInfo> MouseGameDriver::CMD_GetDeviceInfo(exchange::Port device,
                                                               std::uint8_t mode,
                                                               std::uint8_t dpi) const {
    auto reply = exchange::transact(device, buildGetDeviceInfo(mode, dpi));
    return reply ? parseDeviceInfo(*reply) : nullptr;
}

std::shared_ptr<DeviceInfo> MouseGameDriver::CMD_SetDPILevels(
    exchange::Port device, std::span<const std::uint8_t> levels) const {
    auto req = buildSetDPILevels(levels);
    if (!req) return nullptr;
    auto reply = exchange::transact(device, *req);
    return reply ? parseDeviceInfo(*reply) : nullptr;
}

std::shared_ptr<DeviceInfo> MouseGameDriver::CMD_SetReportRate(
    exchange::Port device, std::span<const std::uint32_t> usbRR,
    std::span<const std::uint32_t> wlRR) const {
    auto req = buildSetReportRate(usbRR, wlRR);
    if (!req) return nullptr;
    auto reply = exchange::transact(device, *req);
    return reply ? parseDeviceInfo(*reply) : nullptr;
}

std::shared_ptr<DeviceInfo> MouseGameDriver::CMD_SetAdvanceSetting(
    exchange::Port device, const AdvanceSetting& advance) const {
    auto reply = exchange::transact(device, buildSetAdvanceSetting(advance));
    return reply ? parseDeviceInfo(*reply) : nullptr;
}

std::shared_ptr<DeviceInfo> MouseGameDriver::CMD_SetLEDEffect(exchange::Port device,
                                                              const LEDEffect& le) const {
    auto reply = exchange::transact(device, buildSetLEDEffect(le));
    return reply ? parseDeviceInfo(*reply) : nullptr;
}

std::shared_ptr<DeviceInfo> MouseGameDriver::CMD_GetModelInfo(exchange::Port device) const {
    auto reply = exchange::transact(device, buildGetModelInfo());
    return reply ? parseModelInfo(*reply) : nullptr;
}

std::optional<DPIInfo> MouseGameDriver::CMD_GetDPIInfo(
    exchange::Port device, std::uint8_t ctrl,
    const std::optional<std::vector<std::uint8_t>>& values) const {
    auto req = buildGetDPIInfo(ctrl, values);
    if (!req) return std::nullopt;
    auto reply = exchange::transact(device, *req);
    return reply ? parseDPIInfo(*reply) : std::nullopt;
}

List<DPI> MouseGameDriver::CMD_GetDPIs(exchange::Port device, std::uint8_t dpitype) const {
    auto reply = exchange::transact(device, buildGetDPIs());
    return reply ? parseDPIs(dpitype, *reply) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> MouseGameDriver::ReadFlash(exchange::Port device,
                                                                    std::uint16_t addr,
                                                                    std::uint16_t len) const {
    return flash::ReadFlash(device, kFlash, addr, len);
}

bool MouseGameDriver::WriteFIFO(exchange::Port device, std::span<const std::uint8_t> data) const {
    return flash::WriteFIFO(device, kFlash, data);
}

bool MouseGameDriver::WriteFlash(exchange::Port device, std::uint16_t addr,
                                 std::span<const std::uint8_t> data) const {
    return flash::WriteFlash(device, kFlash, addr, data);
}

std::shared_ptr<Driver> NewMouseGameDriver() { return std::make_shared<MouseGameDriver>(); }

}  // namespace tovi::driver
