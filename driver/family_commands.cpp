/*
 * Sends the shared commands the way the Route says. A request built for the device's own handle
 * goes out as built, or first passes through the route's relay. The reset's reply rule comes from
 * the route, and state replies are decoded by its parser.
 */
#include "driver/family_commands.h"

namespace tovi::driver {

// The flash table is dereferenced here, so route.flash must be set.
FamilyCommands::FamilyCommands(const Route& route) : flash::FlashCommands(*route.flash), route_(route) {}

std::optional<std::vector<std::uint8_t>> FamilyCommands::send(
    exchange::Port device, const std::optional<exchange::Request>& request) const {
    // A request that failed to build, or one the relay cannot carry, yields nothing without
    // writing.
    if (!request) return std::nullopt;
    if (!route_.relay) return exchange::transact(device, *request);
    auto relayed = route_.relay(*request);
    if (!relayed) return std::nullopt;
    return exchange::transact(device, *relayed);
}

std::shared_ptr<DeviceInfo> FamilyCommands::sendForState(
    exchange::Port device, const std::optional<exchange::Request>& request) const {
    auto reply = send(device, request);
    // A failed exchange gives null, the same as a reply the parser refuses.
    return reply ? route_.parseState(*reply) : nullptr;
}

bool FamilyCommands::CMD_Boot(exchange::Port device) const {
    return send(device, protocol::buildBoot(framing())).has_value();
}

bool FamilyCommands::CMD_Reset(exchange::Port device) const {
    return send(device, protocol::buildReset(framing(), route_.reset)).has_value();
}

std::shared_ptr<DeviceInfo> FamilyCommands::CMD_SetLEDEffect(exchange::Port device, const LEDEffect& le) const {
    return sendForState(device, protocol::buildSetLEDEffect(framing(), le));
}

}  // namespace tovi::driver
