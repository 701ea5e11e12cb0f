#include "driver/dongle/dongle_peripheral_device.h"

#include "driver/dongle/dongle_device.h"

namespace tovi::driver {

DonglePeripheralDevice::DonglePeripheralDevice(std::shared_ptr<DongleDevice> dongle,
                                               const flash::FlashProtocol& flash, StateRecord& state)
    : macroOPMap(newMacroOPMap()), dongle_(std::move(dongle)), flash_(flash), state_(state) {}

std::optional<std::vector<std::uint8_t>> DonglePeripheralDevice::ReadFlash(
    exchange::Port device, std::uint16_t addr, std::uint16_t len) const {
    return flash::ReadFlash(device, flash_, addr, len);
}

bool DonglePeripheralDevice::WriteFIFO(exchange::Port device,
                                       std::span<const std::uint8_t> data) const {
    return flash::WriteFIFO(device, flash_, data);
}

bool DonglePeripheralDevice::WriteFlash(exchange::Port device, std::uint16_t addr,
                                        std::span<const std::uint8_t> data) const {
    return flash::WriteFlash(device, flash_, addr, data);
}

Status DonglePeripheralDevice::Start(DeviceNotifier*) {
    return Error{"device not supported Start()"};
}
Status DonglePeripheralDevice::Stop() { return Error{"device not supported Stop()"}; }
bool DonglePeripheralDevice::IsRun() { return false; }
Status DonglePeripheralDevice::Close() { return Status::Ok(); }

}  // namespace tovi::driver
