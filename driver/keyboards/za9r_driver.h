// The ZA-9R keyboard's family driver, built like the VA-73's: HID identity, Open, and its
// commands as one exchange each on an open handle.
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
#include "driver/keyboards/za9r_image.h"
#include "driver/keyboards/za9r_protocol.h"

namespace tovi::driver {

class ZA9RDriver : public Driver, public std::enable_shared_from_this<ZA9RDriver> {
public:
    ZA9RDriver();

    const unsigned inputLength = 32;
    const unsigned outputLength = 32;
    const std::uint8_t reportID = za9r::kReportID;
    const int flashSize = 4096;
    const int fifoSize = 128;
    const int writeFIFOMax = 28;
    const int readFlashMax = 27;
    const MacroOPMap macroOPMap;

    DriverInfo Info() const override;
    Result<std::shared_ptr<Device>> Open(std::shared_ptr<HIDDeviceInfo> hid) override;

    std::shared_ptr<DeviceInfo> CMD_GetDeviceInfo(exchange::Port device) const;
    std::shared_ptr<DeviceInfo> CMD_SetLEDEffect(exchange::Port device, const LEDEffect& le) const;
    bool CMD_WriteFIFO(exchange::Port device, std::uint8_t offset, std::span<const std::uint8_t> data) const;
    bool CMD_WriteFlash(exchange::Port device, std::uint16_t addr, std::uint8_t len,
                        std::uint16_t checksum) const;
    std::optional<std::vector<std::uint8_t>> CMD_ReadFlash(exchange::Port device, std::uint16_t addr,
                                                           std::uint8_t len) const;
    bool CMD_Boot(exchange::Port device) const;
    // False only when the request could not be written or the read reported an error.
    bool CMD_Reset(exchange::Port device) const;

    Result<std::vector<std::uint8_t>> encodeFlashData(const Profile& profile) const {
        return za9r::encodeFlashData(macroOPMap, profile);
    }
    std::uint16_t encodeMacroOP(const MacroContent& op) const {
        return za9r::encodeMacroOP(macroOPMap, op);
    }

    std::optional<std::vector<std::uint8_t>> ReadFlash(exchange::Port device, std::uint16_t addr,
                                                       std::uint16_t len) const;
    bool WriteFIFO(exchange::Port device, std::span<const std::uint8_t> data) const;
    // 128-byte pieces, no read, compare or erase.
    bool WriteFlash(exchange::Port device, std::uint16_t addr, std::span<const std::uint8_t> data) const;
};

std::shared_ptr<Driver> NewZA9RDriver();

}  // namespace tovi::driver
