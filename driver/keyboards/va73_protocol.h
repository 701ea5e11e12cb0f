// The VA-73 keyboard's report protocol: exchange parameters (one attempt per command), the
// command table, the flash geometry, and the pure builders and decoders of its reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "driver/exchange.h"
#include "driver/flash_writer.h"
#include "driver/records.h"

namespace tovi::driver::va73 {

inline constexpr std::uint8_t kReportID = 0x0E;
inline constexpr std::size_t kReportLength = 32;

// Report ID 0x0E, 32-byte requests and replies, one attempt, 100 ms per read.
inline constexpr exchange::Framing kFraming{{kReportID, 0}, 1, kReportLength, kReportLength, 1, 100, 0};

// Command table: code, leading reply bytes that must echo the request, status byte (-1: none).
namespace cmd {
inline constexpr exchange::Command WriteFlash{0x10, 5, 5};
inline constexpr exchange::Command WriteFIFO{0x11, 4};  // header and the data chunk
inline constexpr exchange::Command ReadFlash{0x12, 5};
inline constexpr exchange::Command EraseFlash{0x13, 3, 4};
inline constexpr exchange::Command Boot{0x1E, 2, 2};
inline constexpr exchange::Command Reset{0x1F, 0, -1, true};  // written once, nothing read
inline constexpr exchange::Command DeviceInfo{0x20, 2};
inline constexpr exchange::Command ModelInfo{0x21, 2};
}  // namespace cmd

// Device-information block (code 0x20), request and reply.
namespace block {
inline constexpr std::size_t Control = 2;    // request: 0 read, 0x80 reload; reply: mode 0-1
inline constexpr std::size_t Lighting = 8;   // BLMode 0-4, BLDirection 5, write flags 0xC0
inline constexpr std::size_t Brightness = 10;  // Brightness 0-2, Speed 4-6, write flags 0x88
inline constexpr std::size_t Color = 11;     // Color 0-2, write flag 0x08
inline constexpr std::size_t FWID = 14;      // 14..17
inline constexpr std::size_t FWVersion = 18;  // 18..19, most significant first
inline constexpr std::size_t DeviceID = 28;  // 28..31, little-endian
inline constexpr std::uint8_t kRead = 0x00;
inline constexpr std::uint8_t kReload = 0x80;
}  // namespace block

extern const flash::FlashProtocol kFlash;

// ---- builders (pure) ----
exchange::Request buildGetDeviceInfo(std::uint8_t control);
exchange::Request buildSetLEDEffect(const LEDEffect& le);
exchange::Request buildGetModelInfo();
exchange::Request buildBoot();
exchange::Request buildReset();

// ---- decoders (pure). Null for a report shorter than 32 bytes. ----
// Mode, lighting and the radio identity (KB.DeviceID); no firmware identity.
std::shared_ptr<DeviceInfo> parseDeviceInfo(std::span<const std::uint8_t> report);
// FWID and FWVersion, both most significant byte first.
std::shared_ptr<DeviceInfo> parseModelInfo(std::span<const std::uint8_t> report);

// The lighting fields fit their bit widths and Gain and Smooth, which the keyboards do not
// store, are 0.
bool validLEDEffect(const LEDEffect& le);

}  // namespace tovi::driver::va73
