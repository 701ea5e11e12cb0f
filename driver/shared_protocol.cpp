#include "driver/shared_protocol.h"

#include "driver/protocol_constants.h"

namespace tovi::driver::protocol {

namespace {
constexpr std::size_t kReplyLength = 32;
}  // namespace

exchange::Request buildBoot(const exchange::Framing& framing) {
    exchange::Request req(framing, cmd::Boot);
    req.bytes(framing.paramsAt(), kBootGuard);
    return req;
}

exchange::Request buildReset(const exchange::Framing& framing, const exchange::Command& reset) {
    exchange::Request req(framing, reset);
    req.bytes(framing.paramsAt(), kResetGuard);
    return req;
}

exchange::Request buildSetLEDEffect(const exchange::Framing& framing, const LEDEffect& le) {
    exchange::Request req(framing, cmd::DeviceInfo);
    req.u8(state::Lighting, static_cast<std::uint8_t>((le.BLMode & 0x1F) | ((le.BLDirection & 1) << 5) | 0xC0))
        .u8(state::Brightness, static_cast<std::uint8_t>((le.Brightness & 7) | ((le.Speed & 7) << 4) | 0x88))
        .u8(state::Color, static_cast<std::uint8_t>((le.Color & 7) | 0x08));
    return req;
}

LEDEffect readLEDEffect(std::span<const std::uint8_t> report) {
    const exchange::Bytes b(report);
    const std::uint8_t light = b.u8(state::Lighting);
    const std::uint8_t bright = b.u8(state::Brightness);
    LEDEffect le;
    le.BLMode = light & 0x1F;
    le.BLDirection = (light >> 5) & 1;
    le.Brightness = bright & 7;
    le.Speed = (bright >> 4) & 7;
    le.Color = b.u8(state::Color) & 7;
    return le;
}

std::shared_ptr<DeviceInfo> parseModelInfo(std::span<const std::uint8_t> reply) {
    if (reply.size() < kReplyLength) return nullptr;
    const exchange::Bytes b(reply);
    auto info = std::make_shared<DeviceInfo>();
    info->FWID = b.be32(identity::FWID);
    info->FWVersion = b.be16(identity::FWVersion);
    return info;
}

bool validLEDEffect(const LEDEffect& le) {
    return le.BLMode <= 0x1F && le.BLDirection <= 1 && le.Brightness <= 7 && le.Speed <= 7 &&
           le.Color <= 7 && le.Gain == 0 && le.Smooth == 0;
}

}  // namespace tovi::driver::protocol
