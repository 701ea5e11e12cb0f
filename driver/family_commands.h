// The commands the wired mouse and the keyboards share (the restart into the boot loader, the
// reset, the lighting) and their flash transfer, each one exchange along the way the family's
// commands travel: on the device's own handle as built, or relayed by a receiver to the device
// paired to it. A family's command set derives from this and adds its own commands, written
// once for both ways; its driver derives from that.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "driver/device_link.h"
#include "driver/exchange.h"
#include "driver/flash_writer.h"
#include "driver/records.h"
#include "driver/shared_protocol.h"

namespace tovi::driver {

class FamilyCommands : public flash::FlashCommands {
public:
    struct Route {
        // How the family frames its requests on its own handle.
        exchange::Framing framing;
        // The flash table on this way.
        const flash::FlashProtocol* flash = nullptr;
        // Decodes the state block as it comes back this way.
        StateParser parseState = nullptr;
        // The family's reset: written only, or its reply waited for but not required.
        exchange::Command reset = protocol::cmd::Reset;
        // A receiver's relaying of a request built for the device's own handle; null there.
        std::optional<exchange::Request> (*relay)(const exchange::Request& request) = nullptr;
    };

    explicit FamilyCommands(const Route& route);

    // None / false when every attempt failed.
    bool CMD_Boot(exchange::Port device) const;
    bool CMD_Reset(exchange::Port device) const;
    std::shared_ptr<DeviceInfo> CMD_SetLEDEffect(exchange::Port device, const LEDEffect& le) const;

protected:
    const exchange::Framing& framing() const { return route_.framing; }
    // One exchange of a request built for the device's own handle, sent this way: the accepted
    // reply, or nothing (also for no request, or one the relay cannot carry).
    std::optional<std::vector<std::uint8_t>> send(exchange::Port device,
                                                  const std::optional<exchange::Request>& request) const;
    // send, the reply decoded as the state block.
    std::shared_ptr<DeviceInfo> sendForState(exchange::Port device,
                                             const std::optional<exchange::Request>& request) const;

private:
    Route route_;
};

}  // namespace tovi::driver
