// The receiver's family driver ("Dongle"): its HID identity, Open, the receiver's own commands
// as one exchange each on the receiver's open handle, and the commands it relays to its paired
// peripherals: the wired mouse's, codes raised by 0x40 (`mouse`, so CMD_GetMouseModelInfo is
// mouse.CMD_GetModelInfo), and the VA-73's, codes raised by 0x80 (`keyboard`). It holds only
// constants; callers hold the receiver's lock over each whole operation.
#pragma once

#include <memory>
#include <optional>

#include "driver/dongle/dongle_protocol.h"
#include "driver/interfaces.h"
#include "driver/keyboards/va73_commands.h"
#include "driver/mouse_game/mouse_game_commands.h"

namespace tovi::driver {

class DongleDriver : public Driver, public std::enable_shared_from_this<DongleDriver> {
public:
    DongleDriver();

    DriverInfo Info() const override;
    // A DongleDevice on the opened handle, its reader not started; the open's error as is.
    Result<std::shared_ptr<Device>> Open(std::shared_ptr<HIDDeviceInfo> hid) override;

    // ---- the receiver's own commands: none / false when every attempt failed ----
    std::shared_ptr<DeviceInfo> CMD_GetModelInfo(exchange::Port device) const;
    std::shared_ptr<DeviceInfo> CMD_GetDeviceInfo(exchange::Port device) const;
    std::optional<RFDeviceInfo> CMD_GetMouseID(exchange::Port device) const;
    std::optional<RFDeviceInfo> CMD_GetKBID(exchange::Port device) const;
    bool CMD_Boot(exchange::Port device) const;

    // ---- relayed: three attempts, 300 ms per read, 16-byte requests, 11-byte FIFO chunks ----
    // The paired mouse's state block comes back without its radio identity.
    const MouseGameCommands mouse;
    // The paired keyboard's state block is decoded as its reports would be (its mode and
    // lighting); its resets are written up to three times, nothing read.
    const VA73Commands keyboard;
};

std::shared_ptr<Driver> NewDongleDriver();

}  // namespace tovi::driver
