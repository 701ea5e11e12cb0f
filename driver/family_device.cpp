/*
 * Runs the shared operations, each under the link's operation lock. session() takes the lock, and
 * while the port is held, one command is exchanged. Replies that carry state are recorded in the
 * StateRecord.
 */
#include "driver/family_device.h"

#include <utility>

#include "driver/shared_protocol.h"

namespace tovi::driver {

FamilyDevice::FamilyDevice(std::shared_ptr<const FamilyCommands> commands, Linkage linkage)
    : commands_(std::move(commands)), state_(std::move(linkage.state)), link_(std::move(linkage.link)) {}

// The state is recorded even when it is null.
bool FamilyDevice::kept(const std::shared_ptr<DeviceInfo>& state) {
    state_->record(state);
    return state != nullptr;
}

bool FamilyDevice::SetLEDEffect(const LEDEffect& effect) {
    // An invalid effect is refused before the lock is taken or anything is sent.
    if (!protocol::validLEDEffect(effect)) return false;
    auto s = session();
    if (!s.port) return false;
    auto reply = commands_->CMD_SetLEDEffect(*s.port, effect);
    // The reply must carry state that equals the requested effect. A reply that differs still
    // counts as recorded.
    return kept(reply) && reply->LEDEffect == effect;
}

bool FamilyDevice::Reset() {
    auto s = session();
    if (!s.port) return false;
    return commands_->CMD_Reset(*s.port);
}

bool FamilyDevice::UpgradeFireware(const std::string& /*path*/, DriverNotifier* /*notifier*/) {
    auto s = session();
    if (!s.port) return false;
    return commands_->CMD_Boot(*s.port);
}

}  // namespace tovi::driver
