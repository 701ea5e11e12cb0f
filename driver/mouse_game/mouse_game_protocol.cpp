/*
 * Builds the mouse's requests and parses its replies, and checks argument lists before a request
 * is built. Most settings travel in the one DeviceInfo request: its control byte and mask pick
 * what is changed, and the reply is the state block that parseDeviceInfo reads. Builders that
 * return an optional refuse lists whose length is not exactly kModes (or kDPISlots), and every
 * parser refuses a report shorter than kReportLength. The validators let the device refuse bad
 * values before a session is opened.
 */
#include "driver/mouse_game/mouse_game_protocol.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tovi::driver::mouse_game {

namespace {

// A null list or a list of the wrong length fails, so an empty list fails wherever count is
// kModes.
bool allWithin(const List<std::uint32_t>& list, std::size_t count, std::uint32_t max) {
    return list && list->size() == count &&
           std::all_of(list->begin(), list->end(), [max](std::uint32_t v) { return v <= max; });
}

}  // namespace

exchange::Request buildGetDeviceInfo(std::uint8_t mode, std::uint8_t dpi) {
    exchange::Request req(kFraming, cmd::DeviceInfo);
    // Control byte = mode, mask = dpi; the device passes (0, 0) to read the state and mode |
    // kSelectMode to switch modes.
    req.u8(block::Control, mode).u8(block::Mask, dpi);
    return req;
}

std::optional<exchange::Request> buildSetDPILevels(std::span<const std::uint8_t> levels) {
    if (levels.size() != kModes) return std::nullopt;
    exchange::Request req(kFraming, cmd::DeviceInfo);
    req.u8(block::Control, 0).u8(block::Mask, block::kMaskLevels);
    // The i-th level goes into the i-th DPILevel field, one per mode.
    for (std::size_t i = 0; i < kModes; ++i) req.bits(block::DPILevel.plus(i), levels[i]);
    return req;
}

std::optional<exchange::Request> buildSetReportRate(std::span<const std::uint32_t> usbRR,
                                                    std::span<const std::uint32_t> wlRR) {
    if (usbRR.size() != kModes || wlRR.size() != kModes) return std::nullopt;
    exchange::Request req(kFraming, cmd::DeviceInfo);
    req.u8(block::Control, 0).u8(block::Mask, block::kMaskRates);
    for (std::size_t i = 0; i < kModes; ++i) {
        req.bits(block::USBRate.plus(i), usbRR[i]).bits(block::WLRate.plus(i), wlRR[i]);
    }
    return req;
}

exchange::Request buildSetAdvanceSetting(const AdvanceSetting& a) {
    exchange::Request req(kFraming, cmd::DeviceInfo);
    // kTakeAdvance in the control byte with a zero mask sends only the advance fields placed
    // below.
    req.u8(block::Control, block::kTakeAdvance).u8(block::Mask, 0);
    exchange::placeFields(req, block::kAdvanceLevels, a);
    exchange::placeFields(req, block::kAdvanceSwitches, a);
    return req;
}

exchange::Request buildGetModelInfo() { return exchange::Request(kFraming, cmd::ModelInfo); }

std::optional<exchange::Request> buildGetDPIInfo(
    std::uint8_t ctrl, const std::optional<std::vector<std::uint8_t>>& values) {
    exchange::Request req(kFraming, cmd::DPIInfo);
    // ctrl at byte 2 chooses read or write; with values, exactly kDPISlots bytes follow from byte
    // 3.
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
    // The three lists start empty and get exactly kModes entries each, in mode order.
    info->Mode = static_cast<std::uint8_t>(b.bits(block::Mode));
    info->DPILevels.emplace();
    info->USBReports.emplace();
    info->WLReports.emplace();
    for (std::size_t i = 0; i < kModes; ++i) {
        info->DPILevels->push_back(b.bits(block::DPILevel.plus(i)));
        info->WLReports->push_back(b.bits(block::WLRate.plus(i)));
        info->USBReports->push_back(b.bits(block::USBRate.plus(i)));
    }
    // The LED effect is read from the raw report by the shared protocol reader, not through `b`.
    info->LEDEffect = protocol::readLEDEffect(report);

    auto& a = info->AdvanceSetting;
    exchange::readFields(b, block::kAdvanceLevels, a);
    exchange::readFields(b, block::kAdvanceSwitches, a);

    info->Mouse.DeviceID = b.le32(block::DeviceID);
    return info;
}

std::optional<DPIInfo> parseDPIInfo(std::span<const std::uint8_t> report) {
    if (report.size() < kReportLength) return std::nullopt;
    const exchange::Bytes b(report);
    DPIInfo info;
    // Byte 2 is the sensor, the DPI values follow from byte 3, and byte 11 is the table type.
    info.SensorID = b.u8(2);
    info.DPIValues = b.slice(3, kDPISlots);
    info.DPIType = b.u8(11);
    return info;
}

List<DPI> parseDPIs(std::uint8_t dpitype, std::span<const std::uint8_t> report) {
    if (report.size() < kReportLength) return std::nullopt;
    const exchange::Bytes b(report);
    std::vector<DPI> steps;
    // Type 1: up to ten 3-byte entries from byte 2 (16-bit DPI, then a value byte), numbered from
    // 1; a zero DPI ends the list, and entry 9 sits at bytes 29-31.
    if (dpitype == 1) {
        for (std::size_t i = 0; i < 10; ++i) {
            const std::size_t at = 2 + 3 * i;
            const std::uint16_t dpi = b.le16(at);
            if (dpi == 0) break;
            steps.push_back(DPI{static_cast<std::uint8_t>(i + 1), dpi, b.u8(at + 2)});
        }
    } else if (dpitype == 2) {
        // Type 2 is a range. With lowest 100, step 50, count 3, first 1 and value step 2 it gives
        // (1, 100, 1), (2, 150, 3), (3, 200, 5); indices and values wrap at 256.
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
    // Any other type gives an empty list rather than none.
    return steps;
}

bool validLevels(const List<std::uint32_t>& levels) {
    // Exactly kModes levels, each no larger than the DPILevel field holds.
    return allWithin(levels, kModes, block::DPILevel.max());
}

// USB and wireless rates have the same width.
static_assert(block::USBRate.max() == block::WLRate.max());
// One check serves both lists, with the USB field's maximum.
bool validRates(const List<std::uint32_t>& rates) { return allWithin(rates, kModes, block::USBRate.max()); }

bool validAdvanceSetting(const AdvanceSetting& a) {
    // Only the level fields are checked against their widths; the switch fields are placed without
    // a check.
    return exchange::fieldsFit(block::kAdvanceLevels, a);
}

}  // namespace tovi::driver::mouse_game
