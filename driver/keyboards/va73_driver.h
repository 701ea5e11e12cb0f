// The VA-73 keyboard's family driver: its HID identity, Open, and every command of its report
// protocol as one exchange on an open handle. It holds only constants and is shared by every
// open VA-73; callers hold the device's lock over each whole operation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "driver/hid.h"
#include "driver/interfaces.h"
#include "driver/keycodes.h"
#include "driver/keyboards/va73_image.h"
#include "driver/keyboards/va73_protocol.h"

namespace tovi::driver {

class VA73Driver : public Driver, public std::enable_shared_from_this<VA73Driver> {
public:
    VA73Driver();

    const unsigned inputLength = 32;
    const unsigned outputLength = 32;
    const std::uint8_t reportID = va73::kReportID;
    const int layerSize = 1024;
    const int fifoSize = 256;
    const int bankSize = 256;
    const int writeFIFOMax = 28;
    const int readFlashMax = 27;
    const MacroOPMap macroOPMap;

    DriverInfo Info() const override;
    // A VA73Device on the opened handle, its reader not started; the open's error as is.
    Result<std::shared_ptr<Device>> Open(std::shared_ptr<HIDDeviceInfo> hid) override;

    // Commands, one attempt each: none / false when it was not accepted.
    std::shared_ptr<DeviceInfo> CMD_GetModelInfo(exchange::Port device) const;
    std::shared_ptr<DeviceInfo> CMD_GetDeviceInfo(exchange::Port device, std::uint8_t control) const;
    std::shared_ptr<DeviceInfo> CMD_SetLEDEffect(exchange::Port device, const LEDEffect& le) const;
    // False, nothing sent, for more than writeFIFOMax bytes.
    bool CMD_WriteFIFO(exchange::Port device, std::uint8_t offset, std::span<const std::uint8_t> data) const;
    bool CMD_WriteFlash(exchange::Port device, std::uint16_t addr, std::uint8_t len,
                        std::uint16_t checksum) const;
    std::optional<std::vector<std::uint8_t>> CMD_ReadFlash(exchange::Port device, std::uint16_t addr,
                                                           std::uint8_t len) const;
    bool CMD_EraseFlash(exchange::Port device, std::uint8_t bank) const;
    bool CMD_Boot(exchange::Port device) const;
    bool CMD_Reset(exchange::Port device) const;

    // Images (va73_image.h) with this driver's macroOPMap.
    Result<std::vector<std::uint8_t>> encodeFlashData(const Profile& profile) const {
        return va73::encodeFlashData(macroOPMap, profile);
    }
    std::uint16_t encodeMacroOP(const MacroContent& op) const {
        return va73::encodeMacroOP(macroOPMap, op);
    }

    // Flash transfer: the bank-compare writer shared with the other families.
    std::optional<std::vector<std::uint8_t>> ReadFlash(exchange::Port device, std::uint16_t addr,
                                                       std::uint16_t len) const;
    bool WriteFIFO(exchange::Port device, std::span<const std::uint8_t> data) const;
    bool WriteFlash(exchange::Port device, std::uint16_t addr, std::span<const std::uint8_t> data) const;
};

std::shared_ptr<Driver> NewVA73Driver();

}  // namespace tovi::driver
