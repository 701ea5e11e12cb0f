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
    exchange::placeFields(req, lighting::kFields, le);
    for (const auto& w : lighting::kWriteFlags) req.flags(w.at, w.mask);
    return req;
}

LEDEffect readLEDEffect(std::span<const std::uint8_t> report) {
    LEDEffect le;
    exchange::readFields(exchange::Bytes(report), lighting::kFields, le);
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
    return exchange::fieldsFit(lighting::kFields, le) && le.Gain == 0 && le.Smooth == 0;
}

}  // namespace tovi::driver::protocol
