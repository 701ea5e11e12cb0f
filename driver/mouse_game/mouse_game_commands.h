// The wired mouse's commands, each one exchange, written once for the mouse on its own handle
// (MouseGameDriver) and for the mouse paired to a receiver, which relays the same requests and
// replies (DongleDriver's `mouse`). Callers hold the device's lock over each whole operation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "driver/family_commands.h"
#include "driver/mouse_game/mouse_game_protocol.h"

namespace tovi::driver {

class MouseGameCommands : public FamilyCommands {
public:
    // On the mouse's own handle.
    MouseGameCommands();
    explicit MouseGameCommands(const Route& route);

    // None when every attempt failed (or the arguments cannot be sent).
    std::shared_ptr<DeviceInfo> CMD_GetDeviceInfo(exchange::Port device, std::uint8_t mode,
                                                  std::uint8_t dpi) const;
    std::shared_ptr<DeviceInfo> CMD_SetDPILevels(exchange::Port device,
                                                 std::span<const std::uint8_t> levels) const;
    std::shared_ptr<DeviceInfo> CMD_SetReportRate(exchange::Port device,
                                                  std::span<const std::uint32_t> usbRR,
                                                  std::span<const std::uint32_t> wlRR) const;
    std::shared_ptr<DeviceInfo> CMD_SetAdvanceSetting(exchange::Port device,
                                                      const AdvanceSetting& advance) const;
    std::shared_ptr<DeviceInfo> CMD_GetModelInfo(exchange::Port device) const;
    std::optional<DPIInfo> CMD_GetDPIInfo(exchange::Port device, std::uint8_t ctrl,
                                          const std::optional<std::vector<std::uint8_t>>& values) const;
    List<DPI> CMD_GetDPIs(exchange::Port device, std::uint8_t dpitype) const;
};

}  // namespace tovi::driver
