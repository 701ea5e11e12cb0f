#include "driver/keyboards/za9r_protocol.h"

#include "driver/protocol_constants.h"
#include "driver/keyboards/za9r_image.h"

namespace tovi::driver::za9r {

const flash::FlashProtocol kFlash{
    .framing = kFraming,
    .writeFlash = cmd::WriteFlash,
    .writeFIFO = cmd::WriteFIFO,
    .fifoEchoesData = true,
    .readFlash = cmd::ReadFlash,
    .eraseFlash = std::nullopt,
    .readDataAt = 5,
    .readFlashMax = 27,
    .writeFIFOMax = 28,
    .fifoSize = 128,
    .bankSize = 128,
    .bankAttempts = 1,
    .checksum16 = &calcChecksum16,
    .pieceAttempts = 3,
};

exchange::Request buildGetDeviceInfo() { return exchange::Request(kFraming, cmd::DeviceInfo); }

exchange::Request buildSetLEDEffect(const LEDEffect& le) {
    // Same bytes as the VA-73's, under this family's report ID.
    const auto va = va73::buildSetLEDEffect(le);
    exchange::Request req(kFraming, cmd::DeviceInfo);
    req.bytes(2, va.data().subspan(2));
    return req;
}

exchange::Request buildBoot() {
    exchange::Request req(kFraming, cmd::Boot);
    req.bytes(2, protocol::kBootGuard);
    return req;
}

exchange::Request buildReset() {
    exchange::Request req(kFraming, cmd::Reset);
    req.bytes(2, protocol::kResetGuard);
    return req;
}

std::shared_ptr<DeviceInfo> parseDeviceInfo(std::span<const std::uint8_t> report) {
    auto info = va73::parseDeviceInfo(report);
    if (!info) return nullptr;
    const exchange::Bytes b(report);
    info->Mode = 0;
    info->KB.DeviceID = 0;
    info->FWID = b.le32(va73::block::FWID);
    info->FWVersion = b.be16(va73::block::FWVersion);
    return info;
}

}  // namespace tovi::driver::za9r
