// The receiver's family driver ("Dongle"): its HID identity, Open, and every command the
// system sends to a receiver as one exchange on the receiver's open handle: its own commands
// and the commands it relays to the paired mouse (code + 0x40) and keyboard (code + 0x80).
// It holds only constants; callers hold the receiver's lock over each whole operation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "driver/dongle/dongle_protocol.h"
#include "driver/hid.h"
#include "driver/interfaces.h"

namespace tovi::driver {

class DongleDriver : public Driver, public std::enable_shared_from_this<DongleDriver> {
public:
    const unsigned inputLength = dongle::kInputLength;
    const unsigned outputLength = dongle::kOutputLength;
    const std::uint8_t reportID = dongle::kReportID;

    DriverInfo Info() const override;
    // A DongleDevice on the opened handle, its reader not started; the open's error as is.
    Result<std::shared_ptr<Device>> Open(std::shared_ptr<HIDDeviceInfo> hid) override;

    // ---- the receiver's own commands: none / false when every attempt failed ----
    std::shared_ptr<DeviceInfo> CMD_GetModelInfo(exchange::Port device) const;
    std::shared_ptr<DeviceInfo> CMD_GetDeviceInfo(exchange::Port device) const;
    std::optional<RFDeviceInfo> CMD_GetMouseID(exchange::Port device) const;
    std::optional<RFDeviceInfo> CMD_GetKBID(exchange::Port device) const;
    bool CMD_Boot(exchange::Port device) const;

    // ---- relayed to the paired mouse ----
    std::shared_ptr<DeviceInfo> CMD_GetMouseModelInfo(exchange::Port device) const;
    std::shared_ptr<DeviceInfo> CMD_GetMouseDeviceInfo(exchange::Port device, std::uint8_t mode,
                                                       std::uint8_t dpi) const;
    std::shared_ptr<DeviceInfo> CMD_SetMouseDPILevels(exchange::Port device,
                                                      std::span<const std::uint8_t> levels) const;
    std::shared_ptr<DeviceInfo> CMD_SetMouseReportRate(exchange::Port device,
                                                       std::span<const std::uint32_t> usbRR,
                                                       std::span<const std::uint32_t> wlRR) const;
    std::shared_ptr<DeviceInfo> CMD_SetMouseAdvanceSetting(exchange::Port device,
                                                           const AdvanceSetting& advance) const;
    std::shared_ptr<DeviceInfo> CMD_SetMouseLEDEffect(exchange::Port device, const LEDEffect& le) const;
    std::optional<DPIInfo> CMD_GetMouseDPIInfo(
        exchange::Port device, std::uint8_t ctrl,
        const std::optional<std::vector<std::uint8_t>>& values) const;
    List<DPI> CMD_GetMouseDPIs(exchange::Port device, std::uint8_t dpitype) const;
    bool CMD_WriteMouseFIFO(exchange::Port device, std::uint8_t offset,
                            std::span<const std::uint8_t> data) const;
    bool CMD_WriteMouseFlash(exchange::Port device, std::uint16_t addr, std::uint8_t len,
                             std::uint16_t checksum) const;
    std::optional<std::vector<std::uint8_t>> CMD_ReadMouseFlash(exchange::Port device,
                                                                std::uint16_t addr,
                                                                std::uint8_t len) const;
    bool CMD_EraseMouseFlash(exchange::Port device, std::uint8_t bank) const;
    // Written up to three times until a write succeeds; nothing is read.
    bool CMD_MouseReset(exchange::Port device) const;

    // ---- relayed to the paired keyboard ----
    std::shared_ptr<DeviceInfo> CMD_GetKBModelInfo(exchange::Port device) const;
    std::shared_ptr<DeviceInfo> CMD_GetKBDeviceInfo(exchange::Port device, std::uint8_t mode) const;
    // Decoded as the keyboard's state block (its mode and lighting), as its reports would be;
    // the lighting sits where the mouse's does.
    std::shared_ptr<DeviceInfo> CMD_SetKBLEDEffect(exchange::Port device, const LEDEffect& le) const;
    bool CMD_WriteKBFIFO(exchange::Port device, std::uint8_t offset,
                         std::span<const std::uint8_t> data) const;
    bool CMD_WriteKBFlash(exchange::Port device, std::uint16_t addr, std::uint8_t len,
                          std::uint16_t checksum) const;
    std::optional<std::vector<std::uint8_t>> CMD_ReadKBFlash(exchange::Port device, std::uint16_t addr,
                                                             std::uint8_t len) const;
    bool CMD_EraseKBFlash(exchange::Port device, std::uint8_t bank) const;
    bool CMD_KBReset(exchange::Port device) const;
};

std::shared_ptr<Driver> NewDongleDriver();

}  // namespace tovi::driver
