#include "driver/keyboards/va73_driver.h"

#include "driver/family_ids.h"
#include "driver/keyboards/va73_device.h"

namespace tovi::driver {

using namespace va73;

VA73Driver::VA73Driver() : macroOPMap(newMacroOPMap()) {}

DriverInfo VA73Driver::Info() const {
    DriverInfo info;
    info.Name = kVA73Name;
    info.IDTtable = std::vector<HIDDeviceID>{kVA73ID};
    return info;
}

Result<std::shared_ptr<Device>> VA73Driver::Open(std::shared_ptr<HIDDeviceInfo> hid) {
    if (!hid) return Error{"hidapi: failed to open device"};
    auto handle = hid::open(*hid);
    if (!handle) return Error{handle.error()};
    std::shared_ptr<Device> device =
        std::make_shared<VA73Device>(shared_from_this(), std::move(hid), std::move(handle).value());
    return device;
}

std::shared_ptr<DeviceInfo> VA73Driver::CMD_GetModelInfo(exchange::Port device) const {
    auto reply = exchange::transact(device, buildGetModelInfo());
    return reply ? parseModelInfo(*reply) : nullptr;
}

std::shared_ptr<DeviceInfo> VA73Driver::CMD_GetDeviceInfo(exchange::Port device,
                                                          std::uint8_t control) const {
    auto reply = exchange::transact(device, buildGetDeviceInfo(control));
    return reply ? parseDeviceInfo(*reply) : nullptr;
}

std::shared_ptr<DeviceInfo> VA73Driver::CMD_SetLEDEffect(exchange::Port device,
                                                         const LEDEffect& le) const {
    auto reply = exchange::transact(device, buildSetLEDEffect(le));
    return reply ? parseDeviceInfo(*reply) : nullptr;
}

bool VA73Driver::CMD_WriteFIFO(exchange::Port device, std::uint8_t offset,
                               std::span<const std::uint8_t> data) const {
    return flash::CMD_WriteFIFO(device, kFlash, offset, data);
}

bool VA73Driver::CMD_WriteFlash(exchange::Port device, std::uint16_t addr, std::uint8_t len,
                                std::uint16_t checksum) const {
    return flash::CMD_WriteFlash(device, kFlash, addr, len, checksum);
}

std::optional<std::vector<std::uint8_t>> VA73Driver::CMD_ReadFlash(exchange::Port device,
                                                                   std::uint16_t addr,
                                                                   std::uint8_t len) const {
    return flash::CMD_ReadFlash(device, kFlash, addr, len);
}

bool VA73Driver::CMD_EraseFlash(exchange::Port device, std::uint8_t bank) const {
    return flash::CMD_EraseFlash(device, kFlash, bank);
}

bool VA73Driver::CMD_Boot(exchange::Port device) const {
    return exchange::exchangeOk(device, buildBoot());
}

bool VA73Driver::CMD_Reset(exchange::Port device) const {
    return exchange::exchangeOk(device, buildReset());
}

std::optional<std::vector<std::uint8_t>> VA73Driver::ReadFlash(exchange::Port device,
                                                               std::uint16_t addr,
                                                               std::uint16_t len) const {
    return flash::ReadFlash(device, kFlash, addr, len);
}

bool VA73Driver::WriteFIFO(exchange::Port device, std::span<const std::uint8_t> data) const {
    return flash::WriteFIFO(device, kFlash, data);
}

bool VA73Driver::WriteFlash(exchange::Port device, std::uint16_t addr,
                            std::span<const std::uint8_t> data) const {
    return flash::WriteFlash(device, kFlash, addr, data);
}

std::shared_ptr<Driver> NewVA73Driver() { return std::make_shared<VA73Driver>(); }

}  // namespace tovi::driver
