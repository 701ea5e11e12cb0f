// The wired gaming mouse's family driver: its HID identity, Open, and every command of its
// report protocol as one exchange on an open handle. It holds only constants and is shared
// by every open mouse; callers hold the device's lock over each whole operation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "driver/hid.h"
#include "driver/interfaces.h"
#include "driver/keycodes.h"
#include "driver/mouse_game/mouse_game_protocol.h"

namespace tovi::driver {

class MouseGameDriver : public Driver, public std::enable_shared_from_this<MouseGameDriver> {
public:
    MouseGameDriver();

    const unsigned inputLength = 32;
    const unsigned outputLength = 32;
    const std::uint8_t reportID = mouse_game::kReportID;
    const int layerSize = 1024;
    const int fifoSize = 256;
    const int bankSize = 256;
    const int writeFIFOMax = 28;
    const int readFlashMax = 27;
    const MacroOPMap macroOPMap;

    DriverInfo Info() const override;
    // A MouseGameDevice on the opened handle, its reader not started; the open's error as is.
    Result<std::shared_ptr<Device>> Open(std::shared_ptr<HIDDeviceInfo> hid) override;

    // Commands: none / false when every attempt failed (or the arguments cannot be sent).
    bool CMD_WriteFlash(exchange::Port device, std::uint16_t addr, std::uint8_t len,
                        std::uint16_t checksum) const;
    bool CMD_WriteFIFO(exchange::Port device, std::uint8_t addr, std::span<const std::uint8_t> data) const;
    std::optional<std::vector<std::uint8_t>> CMD_ReadFlash(exchange::Port device, std::uint16_t addr,
                                                           std::uint8_t len) const;
    bool CMD_EraseFlash(exchange::Port device, std::uint8_t bank) const;
    bool CMD_Boot(exchange::Port device) const;
    bool CMD_Reset(exchange::Port device) const;
    std::shared_ptr<DeviceInfo> CMD_GetDeviceInfo(exchange::Port device, std::uint8_t mode,
                                                  std::uint8_t dpi) const;
    std::shared_ptr<DeviceInfo> CMD_SetDPILevels(exchange::Port device,
                                                 std::span<const std::uint8_t> levels) const;
    std::shared_ptr<DeviceInfo> CMD_SetReportRate(exchange::Port device,
                                                  std::span<const std::uint32_t> usbRR,
                                                  std::span<const std::uint32_t> wlRR) const;
    std::shared_ptr<DeviceInfo> CMD_SetAdvanceSetting(exchange::Port device,
                                                      const AdvanceSetting& advance) const;
    std::shared_ptr<DeviceInfo> CMD_SetLEDEffect(exchange::Port device, const LEDEffect& le) const;
    std::shared_ptr<DeviceInfo> CMD_GetModelInfo(exchange::Port device) const;
    std::optional<DPIInfo> CMD_GetDPIInfo(exchange::Port device, std::uint8_t ctrl,
                                          const std::optional<std::vector<std::uint8_t>>& values) const;
    List<DPI> CMD_GetDPIs(exchange::Port device, std::uint8_t dpitype) const;

    // Flash transfer (bank-compare writer shared with the other families).
    std::optional<std::vector<std::uint8_t>> ReadFlash(exchange::Port device, std::uint16_t addr,
                                                       std::uint16_t len) const;
    bool WriteFIFO(exchange::Port device, std::span<const std::uint8_t> data) const;
    bool WriteFlash(exchange::Port device, std::uint16_t addr, std::span<const std::uint8_t> data) const;
};

std::shared_ptr<Driver> NewMouseGameDriver();

}  // namespace tovi::driver
