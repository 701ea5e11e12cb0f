#include "driver/dongle/dongle_protocol.h"

#include <algorithm>

#include "driver/mouse_game/mouse_game_protocol.h"
#include "driver/protocol_constants.h"

namespace tovi::driver::dongle {

namespace {

constexpr exchange::Command raised(exchange::Command wired, std::uint8_t raise) {
    wired.code = static_cast<std::uint8_t>(wired.code + raise);
    return wired;
}

// The paired peripherals keep the wired mouse's flash geometry; only the framing, the codes
// and the chunk size differ.
flash::FlashProtocol relayedFlash(std::uint8_t raise) {
    flash::FlashProtocol p;
    p.framing = kRelayFraming;
    p.fifoEchoesData = true;
    p.readDataAt = 5;
    p.fifoSize = 256;
    p.bankSize = 256;
    p.writeFlash = raised(mouse_game::cmd::WriteFlash, raise);
    p.writeFIFO = raised(mouse_game::cmd::WriteFIFO, raise);
    p.readFlash = raised(mouse_game::cmd::ReadFlash, raise);
    p.eraseFlash = raised(mouse_game::cmd::EraseFlash, raise);
    p.writeFIFOMax = kRelayFIFOMax;
    p.readFlashMax = 27;
    return p;
}

// Bits 0-6 of a status byte: a battery level in percent; bit 7: the flag the byte carries.
void readLink(std::uint8_t charge, std::uint8_t online, RFDeviceInfo& part) {
    part.Charge = (charge & 0x80) != 0;
    part.Battery = charge & 0x7F;
    part.Online = (online & 0x80) != 0;
}

}  // namespace

const flash::FlashProtocol kMouseFlash = relayedFlash(kMouseRelay);
const flash::FlashProtocol kKBFlash = relayedFlash(kKBRelay);

exchange::Request buildStatus() { return exchange::Request(kOwnFraming, cmd::Status); }
exchange::Request buildModelInfo() { return exchange::Request(kOwnFraming, cmd::ModelInfo); }
exchange::Request buildMouseID() { return exchange::Request(kOwnFraming, cmd::MouseID); }
exchange::Request buildKBID() { return exchange::Request(kOwnFraming, cmd::KBID); }

exchange::Request buildBoot() {
    exchange::Request req(kOwnFraming, cmd::Boot);
    req.bytes(2, protocol::kBootGuard);
    return req;
}

std::optional<exchange::Request> relay(const exchange::Request& wired, std::uint8_t raise) {
    if (!wired.valid()) return std::nullopt;
    const auto src = wired.data();
    const std::size_t from = wired.framing().paramsAt();
    const std::size_t last = kOutputLength - 1;  // always zero in a relayed request
    if (src.size() <= from) return std::nullopt;
    if (std::any_of(src.begin() + static_cast<std::ptrdiff_t>(std::min(last, src.size())), src.end(),
                    [](std::uint8_t b) { return b != 0; })) {
        return std::nullopt;
    }
    exchange::Request req(kRelayFraming, raised(wired.command(), raise));
    req.bytes(kRelayFraming.paramsAt(), src.subspan(from, std::min(src.size(), last) - from));
    if (!req.valid()) return std::nullopt;
    return req;
}

std::shared_ptr<DeviceInfo> parseDeviceInfo(std::span<const std::uint8_t> report) {
    if (report.size() < kInputLength) return nullptr;
    const exchange::Bytes b(report);
    auto info = std::make_shared<DeviceInfo>();
    readLink(b.u8(8), b.u8(9), info->Mouse);
    readLink(b.u8(10), b.u8(11), info->KB);
    return info;
}

std::shared_ptr<DeviceInfo> parseModelInfo(std::span<const std::uint8_t> report) {
    return mouse_game::parseModelInfo(report);
}

std::optional<RFDeviceInfo> parseRFDeviceInfo(std::span<const std::uint8_t> report) {
    if (report.size() < kInputLength) return std::nullopt;
    const exchange::Bytes b(report);
    RFDeviceInfo rf;
    rf.DeviceID = b.le32(2);
    rf.FWID = (static_cast<std::uint32_t>(b.le16(8)) << 16) | b.le16(10);
    rf.FWVersion = b.be16(12);
    return rf;
}

std::shared_ptr<DeviceInfo> parseMouseDeviceInfo(std::span<const std::uint8_t> report) {
    auto info = mouse_game::parseDeviceInfo(report);
    // The receiver does not relay the mouse's radio identity.
    if (info) info->Mouse = RFDeviceInfo{};
    return info;
}

std::shared_ptr<DeviceInfo> parseKBDeviceInfo(std::span<const std::uint8_t> report) {
    if (report.size() < kInputLength) return nullptr;
    const exchange::Bytes b(report);
    auto info = std::make_shared<DeviceInfo>();
    info->Mode = b.u8(2) & 3;
    const std::uint8_t light = b.u8(8);
    const std::uint8_t bright = b.u8(10);
    info->LEDEffect.BLMode = light & 0x1F;
    info->LEDEffect.BLDirection = (light >> 5) & 1;
    info->LEDEffect.Brightness = bright & 7;
    info->LEDEffect.Speed = (bright >> 4) & 7;
    info->LEDEffect.Color = b.u8(11) & 7;
    return info;
}

}  // namespace tovi::driver::dongle
