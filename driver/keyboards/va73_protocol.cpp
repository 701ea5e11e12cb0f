#include "driver/keyboards/va73_protocol.h"

#include "driver/protocol_constants.h"

namespace tovi::driver::va73 {

const flash::FlashProtocol kFlash{
    .framing = kFraming,
    .writeFlash = cmd::WriteFlash,
    .writeFIFO = cmd::WriteFIFO,
    .fifoEchoesData = true,
    .readFlash = cmd::ReadFlash,
    .eraseFlash = cmd::EraseFlash,
    .readDataAt = 5,
    .readFlashMax = 27,
    .writeFIFOMax = 28,
    .fifoSize = 256,
    .bankSize = 256,
    .bankAttempts = 3,
};

exchange::Request buildGetDeviceInfo(std::uint8_t control) {
    exchange::Request req(kFraming, cmd::DeviceInfo);
    req.u8(block::Control, control);
    return req;
}

exchange::Request buildSetLEDEffect(const LEDEffect& le) {
    exchange::Request req(kFraming, cmd::DeviceInfo);
    req.u8(block::Control, block::kRead)
        .u8(block::Lighting,
            static_cast<std::uint8_t>((le.BLMode & 0x1F) | ((le.BLDirection & 1) << 5) | 0xC0))
        .u8(block::Brightness,
            static_cast<std::uint8_t>((le.Brightness & 7) | ((le.Speed & 7) << 4) | 0x88))
        .u8(block::Color, static_cast<std::uint8_t>((le.Color & 7) | 0x08));
    return req;
}

exchange::Request buildGetModelInfo() { return exchange::Request(kFraming, cmd::ModelInfo); }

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
    if (report.size() < kReportLength) return nullptr;
    const exchange::Bytes b(report);
    auto info = std::make_shared<DeviceInfo>();
    info->Mode = b.u8(block::Control) & 3;
    const std::uint8_t light = b.u8(block::Lighting);
    const std::uint8_t bright = b.u8(block::Brightness);
    info->LEDEffect.BLMode = light & 0x1F;
    info->LEDEffect.BLDirection = (light >> 5) & 1;
    info->LEDEffect.Brightness = bright & 7;
    info->LEDEffect.Speed = (bright >> 4) & 7;
    info->LEDEffect.Color = b.u8(block::Color) & 7;
    info->KB.DeviceID = b.le32(block::DeviceID);
    return info;
}

std::shared_ptr<DeviceInfo> parseModelInfo(std::span<const std::uint8_t> report) {
    if (report.size() < kReportLength) return nullptr;
    const exchange::Bytes b(report);
    auto info = std::make_shared<DeviceInfo>();
    info->FWID = b.be32(block::FWID);
    info->FWVersion = b.be16(block::FWVersion);
    return info;
}

bool validLEDEffect(const LEDEffect& le) {
    return le.BLMode <= 0x1F && le.BLDirection <= 1 && le.Brightness <= 7 && le.Speed <= 7 &&
           le.Color <= 7 && le.Gain == 0 && le.Smooth == 0;
}

}  // namespace tovi::driver::va73
