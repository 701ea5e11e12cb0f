/*
 * Builds the ZA-9R's requests with its own framing and reset command, and decodes its state report
 * by reusing the VA-73 decoder and then replacing some of its fields.
 */
#include "driver/keyboards/za9r_protocol.h"

#include "driver/keyboards/va73_protocol.h"

namespace tovi::driver::za9r {

exchange::Request buildGetDeviceInfo() { return exchange::Request(kFraming, cmd::DeviceInfo); }
exchange::Request buildSetLEDEffect(const LEDEffect& le) { return protocol::buildSetLEDEffect(kFraming, le); }
exchange::Request buildBoot() { return protocol::buildBoot(kFraming); }
exchange::Request buildReset() { return protocol::buildReset(kFraming, cmd::Reset); }

std::shared_ptr<DeviceInfo> parseDeviceInfo(std::span<const std::uint8_t> report) {
    auto info = va73::parseDeviceInfo(report);
    // The length check and the lighting decode come from the VA-73 decoder.
    if (!info) return nullptr;
    const exchange::Bytes b(report);
    // Mode and radio identity are zeroed instead of being taken from the VA-73 positions, and the
    // firmware identity is read from the same report's identity fields.
    info->Mode = 0;
    info->KB.DeviceID = 0;
    info->FWID = b.le32(protocol::identity::FWID);
    info->FWVersion = b.be16(protocol::identity::FWVersion);
    return info;
}

}  // namespace tovi::driver::za9r
