/*
 * Defines the VA-73's two identity requests on top of the shared family commands. The default
 * constructor routes them over the keyboard's own framing, flash transfer and state parser, and
 * the other constructor takes any route.
 */
#include "driver/keyboards/va73_commands.h"

namespace tovi::driver {

using namespace va73;

VA73Commands::VA73Commands()
    : VA73Commands(Route{.framing = kFraming, .flash = &kFlash, .parseState = &parseDeviceInfo}) {}

VA73Commands::VA73Commands(const Route& route) : FamilyCommands(route) {}

std::shared_ptr<DeviceInfo> VA73Commands::CMD_GetModelInfo(exchange::Port device) const {
    auto reply = send(device, buildGetModelInfo());
    // A missing reply gives null without reaching parseModelInfo.
    return reply ? parseModelInfo(*reply) : nullptr;
}

std::shared_ptr<DeviceInfo> VA73Commands::CMD_GetDeviceInfo(exchange::Port device, std::uint8_t control) const {
    return sendForState(device, buildGetDeviceInfo(control));
}

}  // namespace tovi::driver
