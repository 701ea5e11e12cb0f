#include "driver/keyboards/za9r_driver.h"

#include "driver/family_ids.h"
#include "driver/keyboards/za9r_device.h"

namespace tovi::driver {

using namespace za9r;

ZA9RDriver::ZA9RDriver() : macroOPMap(newMacroOPMap()) {}

DriverInfo ZA9RDriver::Info() const {
    DriverInfo info;
    info.Name = kZA9RName;
    info.IDTtable = std::vector<HIDDeviceID>{kZA9RID};
    return info;
}

Result<std::shared_ptr<Device>> ZA9RDriver::Open(std::shared_ptr<HIDDeviceInfo> hid) {
    if (!hid) return Error{"hidapi: failed to open device"};
    auto handle = hid::open(*hid);
    if (!handle) return Error{handle.error()};
    std::shared_ptr<Device> device =
        std::make_shared<ZA9RDevice>(shared_from_this(), std::move(hid), std::move(handle).value());
    return device;
}

std::shared_ptr<DeviceInfo> ZA9RDriver::CMD_GetDeviceInfo(exchange::Port device) const {
    auto reply = exchange::transact(device, buildGetDeviceInfo());
    return reply ? parseDeviceInfo(*reply) : nullptr;
}

std::shared_ptr<DeviceInfo> ZA9RDriver::CMD_SetLEDEffect(exchange::Port device,
                                                         const LEDEffect& le) const {
    auto reply = exchange::transact(device, buildSetLEDEffect(le));
    return reply ? parseDeviceInfo(*reply) : nullptr;
}

bool ZA9RDriver::CMD_WriteFIFO(exchange::Port device, std::uint8_t offset,
                               std::span<const std::uint8_t> data) const {
    return flash::CMD_WriteFIFO(device, kFlash, offset, data);
}

bool ZA9RDriver::CMD_WriteFlash(exchange::Port device, std::uint16_t addr, std::uint8_t len,
                                std::uint16_t checksum) const {
    return flash::CMD_WriteFlash(device, kFlash, addr, len, checksum);
}

std::optional<std::vector<std::uint8_t>> ZA9RDriver::CMD_ReadFlash(exchange::Port device,
                                                                   std::uint16_t addr,
                                                                   std::uint8_t len) const {
    return flash::CMD_ReadFlash(device, kFlash, addr, len);
}

bool ZA9RDriver::CMD_Boot(exchange::Port device) const {
    return exchange::exchangeOk(device, buildBoot());
}

bool ZA9RDriver::CMD_Reset(exchange::Port device) const {
    return exchange::exchangeOk(device, buildReset());
}

std::optional<std::vector<std::uint8_t>> ZA9RDriver::ReadFlash(exchange::Port device,
                                                               std::uint16_t addr,
                                                               std::uint16_t len) const {
    return flash::ReadFlash(device, kFlash, addr, len);
}

bool ZA9RDriver::WriteFIFO(exchange::Port device, std::span<const std::uint8_t> data) const {
    return flash::WriteFIFO(device, kFlash, data);
}

bool ZA9RDriver::WriteFlash(exchange::Port device, std::uint16_t addr,
                            std::span<const std::uint8_t> data) const {
    return flash::WriteFlash(device, kFlash, addr, data);
}

std::shared_ptr<Driver> NewZA9RDriver() { return std::make_shared<ZA9RDriver>(); }

}  // namespace tovi::driver
