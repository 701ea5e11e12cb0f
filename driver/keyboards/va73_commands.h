// The VA-73 keyboard's commands, each one exchange, written once for the keyboard on its own
// handle (VA73Driver) and for the keyboard paired to a receiver, which relays the same requests
// and replies (DongleDriver's `keyboard`). Callers hold the device's lock over each whole
// operation.
#pragma once

#include <cstdint>
#include <memory>

#include "driver/family_commands.h"
#include "driver/keyboards/va73_protocol.h"

namespace tovi::driver {

class VA73Commands : public FamilyCommands {
public:
    // On the keyboard's own handle.
    VA73Commands();
    explicit VA73Commands(const Route& route);

    // None when it was not accepted.
    std::shared_ptr<DeviceInfo> CMD_GetModelInfo(exchange::Port device) const;
    std::shared_ptr<DeviceInfo> CMD_GetDeviceInfo(exchange::Port device, std::uint8_t control) const;
};

}  // namespace tovi::driver
