/*
 * Turns each mouse command into one request built by mouse_game_protocol and one exchange on the
 * caller's port. The commands whose reply is a state block go through sendForState, which is
 * handed the route's parseState. The other three parse their own reply and give an empty result
 * when the exchange yields none. A builder that refuses its arguments hands sendForState an empty
 * request.
 */
#include "driver/mouse_game/mouse_game_commands.h"

namespace tovi::driver {

using namespace mouse_game;

// The mouse's own handle: its framing, its flash layout, and parseDeviceInfo for state replies.
MouseGameCommands::MouseGameCommands()
    : MouseGameCommands(Route{.framing = kFraming, .flash = &kFlash, .parseState = &parseDeviceInfo}) {}

MouseGameCommands::MouseGameCommands(const Route& route) : FamilyCommands(route) {}

std::shared_ptr<DeviceInfo> MouseGameCommands::CMD_GetDeviceInfo(exchange::Port device, std::uint8_t mode,
                                                                 std::uint8_t dpi) const {
    // GetDeviceInfo reuses the control and mask bytes: (0, 0) reads the state, while callers pass
    // mode | kSelectMode or kReload to act.
    return sendForState(device, buildGetDeviceInfo(mode, dpi));
}

std::shared_ptr<DeviceInfo> MouseGameCommands::CMD_SetDPILevels(exchange::Port device,
                                                                std::span<const std::uint8_t> levels) const {
    return sendForState(device, buildSetDPILevels(levels));
}

std::shared_ptr<DeviceInfo> MouseGameCommands::CMD_SetReportRate(exchange::Port device,
                                                                 std::span<const std::uint32_t> usbRR,
                                                                 std::span<const std::uint32_t> wlRR) const {
    return sendForState(device, buildSetReportRate(usbRR, wlRR));
}

std::shared_ptr<DeviceInfo> MouseGameCommands::CMD_SetAdvanceSetting(exchange::Port device,
                                                                     const AdvanceSetting& advance) const {
    return sendForState(device, buildSetAdvanceSetting(advance));
}

std::shared_ptr<DeviceInfo> MouseGameCommands::CMD_GetModelInfo(exchange::Port device) const {
    auto reply = send(device, buildGetModelInfo());
    return reply ? parseModelInfo(*reply) : nullptr;
}

std::optional<DPIInfo> MouseGameCommands::CMD_GetDPIInfo(
    exchange::Port device, std::uint8_t ctrl, const std::optional<std::vector<std::uint8_t>>& values) const {
    auto reply = send(device, buildGetDPIInfo(ctrl, values));
    return reply ? parseDPIInfo(*reply) : std::nullopt;
}

List<DPI> MouseGameCommands::CMD_GetDPIs(exchange::Port device, std::uint8_t dpitype) const {
    // The request carries no type; dpitype only tells parseDPIs which table layout the reply
    // holds.
    auto reply = send(device, buildGetDPIs());
    return reply ? parseDPIs(dpitype, *reply) : std::nullopt;
}

}  // namespace tovi::driver
