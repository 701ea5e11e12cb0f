#include "driver/mouse_game/mouse_game_protocol.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tovi::driver::mouse_game {

namespace {

std::uint8_t u8(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

bool allWithin(const List<std::uint32_t>& list, std::size_t count, std::uint32_t max) {
    return list && list->size() == count &&
           std::all_of(list->begin(), list->end(), [max](std::uint32_t v) { return v <= max; });
}

}  // namespace

exchange::Request buildGetDeviceInfo(std::uint8_t mode, std::uint8_t dpi) {
    exchange::Request req(kFraming, cmd::DeviceInfo);
    req.u8(block::Control, mode).u8(block::Mask, dpi);
    return req;
}

std::optional<exchange::Request> buildSetDPILevels(std::span<const std::uint8_t> levels) {
    if (levels.size() != kModes) return std::nullopt;
    exchange::Request req(kFraming, cmd::DeviceInfo);
    req.u8(block::Control, 0).u8(block::Mask, block::kMaskLevels);
    for (std::size_t i = 0; i < kModes; ++i) req.u8(block::Modes + i, levels[i] & 7);
    return req;
}

std::optional<exchange::Request> buildSetReportRate(std::span<const std::uint32_t> usbRR,
                                                    std::span<const std::uint32_t> wlRR) {
    if (usbRR.size() != kModes || wlRR.size() != kModes) return std::nullopt;
    exchange::Request req(kFraming, cmd::DeviceInfo);
    req.u8(block::Control, 0).u8(block::Mask, block::kMaskRates);
    for (std::size_t i = 0; i < kModes; ++i) {
        req.u8(block::Modes + i, u8(((usbRR[i] & 3) << 6) | ((wlRR[i] & 3) << 4)));
    }
    return req;
}

exchange::Request buildSetAdvanceSetting(const AdvanceSetting& a) {
    exchange::Request req(kFraming, cmd::DeviceInfo);
    std::uint8_t switches = a.SilentAltitude & 3;
    if (a.UltraLowDelay) switches |= 0x10;
    if (a.UltraLowPower) switches |= 0x20;
    if (a.RippleControl) switches |= 0x40;
    if (a.MoveWakeUp) switches |= 0x80;
    req.u8(block::Control, block::kTakeAdvance)
        .u8(block::Mask, 0)
        .u8(block::WLSleep, u8((a.WLPrimarySleep & 7) | ((a.WLDeepSleep & 7) << 4)))
        .u8(block::BLESleep, u8((a.BLEPrimarySleep & 7) | ((a.BLEDeepSleep & 7) << 4)))
        .u8(block::Switches, switches);
    return req;
}

exchange::Request buildGetModelInfo() { return exchange::Request(kFraming, cmd::ModelInfo); }

std::optional<exchange::Request> buildGetDPIInfo(
    std::uint8_t ctrl, const std::optional<std::vector<std::uint8_t>>& values) {
    exchange::Request req(kFraming, cmd::DPIInfo);
    req.u8(2, ctrl);
    if (values) {
        if (values->size() != kDPISlots) return std::nullopt;
        req.bytes(3, *values);
    }
    return req;
}

exchange::Request buildGetDPIs() { return exchange::Request(kFraming, cmd::DPIs); }

exchange::Request buildBoot() { return protocol::buildBoot(kFraming); }
exchange::Request buildReset() { return protocol::buildReset(kFraming); }
exchange::Request buildSetLEDEffect(const LEDEffect& le) { return protocol::buildSetLEDEffect(kFraming, le); }

std::shared_ptr<DeviceInfo> parseDeviceInfo(std::span<const std::uint8_t> report) {
    if (report.size() < kReportLength) return nullptr;
    const exchange::Bytes b(report);
    auto info = std::make_shared<DeviceInfo>();
    info->Mode = b.u8(block::Control) & 3;
    info->DPILevels.emplace();
    info->USBReports.emplace();
    info->WLReports.emplace();
    for (std::size_t i = 0; i < kModes; ++i) {
        const std::uint8_t m = b.u8(block::Modes + i);
        info->DPILevels->push_back(m & 7);
        info->WLReports->push_back((m >> 4) & 3);
        info->USBReports->push_back((m >> 6) & 3);
    }
    info->LEDEffect = protocol::readLEDEffect(report);

    auto& a = info->AdvanceSetting;
    const std::uint8_t wl = b.u8(block::WLSleep);
    const std::uint8_t ble = b.u8(block::BLESleep);
    const std::uint8_t sw = b.u8(block::Switches);
    a.WLPrimarySleep = wl & 7;
    a.WLDeepSleep = (wl >> 4) & 7;
    a.BLEPrimarySleep = ble & 7;
    a.BLEDeepSleep = (ble >> 4) & 7;
    a.SilentAltitude = sw & 3;
    a.UltraLowDelay = (sw & 0x10) != 0;
    a.UltraLowPower = (sw & 0x20) != 0;
    a.RippleControl = (sw & 0x40) != 0;
    a.MoveWakeUp = (sw & 0x80) != 0;

    info->Mouse.DeviceID = b.le32(block::DeviceID);
    return info;
}

std::optional<DPIInfo> parseDPIInfo(std::span<const std::uint8_t> report) {
    if (report.size() < kReportLength) return std::nullopt;
    const exchange::Bytes b(report);
    DPIInfo info;
    info.SensorID = b.u8(2);
    info.DPIValues = b.slice(3, kDPISlots);
    info.DPIType = b.u8(11);
    return info;
}

List<DPI> parseDPIs(std::uint8_t dpitype, std::span<const std::uint8_t> report) {
    if (report.size() < kReportLength) return std::nullopt;
    const exchange::Bytes b(report);
    std::vector<DPI> steps;
    if (dpitype == 1) {
        for (std::size_t i = 0; i < 10; ++i) {
            const std::size_t at = 2 + 3 * i;
            const std::uint16_t dpi = b.le16(at);
            if (dpi == 0) break;
            steps.push_back(DPI{static_cast<std::uint8_t>(i + 1), dpi, b.u8(at + 2)});
        }
    } else if (dpitype == 2) {
        const std::int64_t step = b.le16(2);
        const std::size_t count = b.le16(4);
        const std::int64_t lowest = b.le16(6);
        const std::uint32_t first = b.u8(8);
        const std::uint32_t valueStep = b.u8(9);
        steps.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            // 64-bit sums: 65535 + 65534 * 65535 does not fit the record's DPI, which no sensor
            // reaches anyway, so the range ends before it.
            const std::int64_t dpi = lowest + static_cast<std::int64_t>(i) * step;
            if (dpi > std::numeric_limits<std::int32_t>::max()) break;
            steps.push_back(DPI{static_cast<std::uint8_t>((i + 1) & 0xFF), static_cast<std::int32_t>(dpi),
                                static_cast<std::uint8_t>((first + i * valueStep) & 0xFF)});
        }
    }
    return steps;
}

bool validLevels(const List<std::uint32_t>& levels) { return allWithin(levels, kModes, 7); }

bool validRates(const List<std::uint32_t>& rates) { return allWithin(rates, kModes, 3); }

bool validAdvanceSetting(const AdvanceSetting& a) {
    return a.WLPrimarySleep <= 7 && a.WLDeepSleep <= 7 && a.BLEPrimarySleep <= 7 &&
           a.BLEDeepSleep <= 7 && a.SilentAltitude <= 3;
}

}  // namespace tovi::driver::mouse_game
