/*
 * Builds the VA-73's requests, mostly through the shared protocol builders with its own framing,
 * and decodes its state report into mode, lighting and radio identity.
 */
#include "driver/keyboards/va73_protocol.h"

namespace tovi::driver::va73 {

exchange::Request buildGetDeviceInfo(std::uint8_t control) {
    exchange::Request req(kFraming, cmd::DeviceInfo);
    req.u8(protocol::state::Control, control);
    return req;
}

exchange::Request buildSetLEDEffect(const LEDEffect& le) { return protocol::buildSetLEDEffect(kFraming, le); }
exchange::Request buildGetModelInfo() { return exchange::Request(kFraming, cmd::ModelInfo); }
exchange::Request buildBoot() { return protocol::buildBoot(kFraming); }
exchange::Request buildReset() { return protocol::buildReset(kFraming); }

std::shared_ptr<DeviceInfo> parseDeviceInfo(std::span<const std::uint8_t> report) {
    // Too short a report gives null before any field is read.
    if (report.size() < kReportLength) return nullptr;
    const exchange::Bytes b(report);
    auto info = std::make_shared<DeviceInfo>();
    info->Mode = static_cast<std::uint8_t>(b.bits(protocol::state::Mode));
    // The ZA-9R decoder builds on this one and overwrites Mode and KB.DeviceID afterwards.
    info->LEDEffect = protocol::readLEDEffect(report);
    info->KB.DeviceID = b.le32(protocol::state::DeviceID);
    return info;
}

}  // namespace tovi::driver::va73
