#include "driver/device_link.h"

#include <utility>

#include "driver/shared_protocol.h"

namespace tovi::driver {

std::function<void(std::span<const std::uint8_t>, DeviceNotifier*)> forwardStateReports(
    std::uint8_t reportID, StateParser parse, std::shared_ptr<StateRecord> state, std::string path) {
    return [reportID, parse, state = std::move(state), path = std::move(path)](
               std::span<const std::uint8_t> report, DeviceNotifier* notifier) {
        if (report[0] != reportID || report[1] != protocol::cmd::DeviceInfo.code) return;
        auto info = parse(report);
        state->record(info);
        if (info && notifier) notifier->ReadData(path, info);
    };
}

}  // namespace tovi::driver
