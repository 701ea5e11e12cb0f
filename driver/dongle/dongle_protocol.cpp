#include "driver/dongle/dongle_protocol.h"

#include <algorithm>

#include "driver/keyboards/va73_protocol.h"
#include "driver/mouse_game/mouse_game_protocol.h"

namespace tovi::driver::dongle {

namespace {

// Bits 0-6 of a status byte: a battery level in percent; bit 7: the flag the byte carries.
void readLink(std::uint8_t charge, std::uint8_t online, RFDeviceInfo& part) {
    part.Charge = (charge & 0x80) != 0;
    part.Battery = charge & 0x7F;
    part.Online = (online & 0x80) != 0;
}

}  // namespace

exchange::Request buildStatus() { return exchange::Request(kOwnFraming, cmd::Status); }
exchange::Request buildModelInfo() { return exchange::Request(kOwnFraming, cmd::ModelInfo); }
exchange::Request buildMouseID() { return exchange::Request(kOwnFraming, cmd::MouseID); }
exchange::Request buildKBID() { return exchange::Request(kOwnFraming, cmd::KBID); }
exchange::Request buildBoot() { return protocol::buildBoot(kOwnFraming); }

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
    exchange::Command command = wired.command();
    command.code = static_cast<std::uint8_t>(command.code + raise);
    exchange::Request req(kRelayFraming, command);
    req.bytes(kRelayFraming.paramsAt(), src.subspan(from, std::min(src.size(), last) - from));
    if (!req.valid()) return std::nullopt;
    return req;
}

std::optional<exchange::Request> relayToMouse(const exchange::Request& wired) { return relay(wired, kMouseRelay); }
std::optional<exchange::Request> relayToKeyboard(const exchange::Request& wired) { return relay(wired, kKBRelay); }

std::shared_ptr<DeviceInfo> parseDeviceInfo(std::span<const std::uint8_t> report) {
    if (report.size() < kInputLength) return nullptr;
    const exchange::Bytes b(report);
    auto info = std::make_shared<DeviceInfo>();
    readLink(b.u8(8), b.u8(9), info->Mouse);
    readLink(b.u8(10), b.u8(11), info->KB);
    return info;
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
    auto info = va73::parseDeviceInfo(report);
    // The receiver does not relay the keyboard's radio identity.
    if (info) info->KB = RFDeviceInfo{};
    return info;
}

}  // namespace tovi::driver::dongle
