// The wired gaming mouse's report protocol: its framing, its command table (the commands the
// families share, shared_protocol.h, and its own), the layout of its state block, and the pure
// builders and decoders of its reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "driver/exchange.h"
#include "driver/flash_writer.h"
#include "driver/records.h"
#include "driver/shared_protocol.h"

namespace tovi::driver::mouse_game {

inline constexpr std::uint8_t kReportID = 0x0E;
inline constexpr std::size_t kReportLength = 32;

// Report ID 0x0E, 32-byte requests and replies, three attempts, 100 ms per read.
inline constexpr exchange::Framing kFraming{{kReportID, 0}, 1, kReportLength, kReportLength, 3, 100, 0};

// Command table: every shared command, and the mouse's own.
namespace cmd {
using namespace protocol::cmd;
inline constexpr exchange::Command DPIInfo{0x22, 2};
inline constexpr exchange::Command DPIs{0x23, 2};
}  // namespace cmd

// State block (code 0x20), request and reply: the shared fields and the mouse's own.
namespace block {
using namespace protocol::state;
inline constexpr std::size_t Mask = 3;       // which of bytes 4-7 the device takes
inline constexpr std::size_t Modes = 4;      // 4..7, one per mode
inline constexpr std::size_t WLSleep = 12;
inline constexpr std::size_t BLESleep = 13;
inline constexpr std::size_t Switches = 14;

// A mode's byte (Modes + mode): its DPI level and its report rates.
inline constexpr exchange::BitField DPILevel{Modes, 0, 3};
inline constexpr exchange::BitField WLRate{Modes, 4, 2};
inline constexpr exchange::BitField USBRate{Modes, 6, 2};

// Where each AdvanceSetting field sits.
inline constexpr exchange::RecordBits<AdvanceSetting, std::uint8_t> kAdvanceLevels[] = {
    {{WLSleep, 0, 3}, &AdvanceSetting::WLPrimarySleep},
    {{WLSleep, 4, 3}, &AdvanceSetting::WLDeepSleep},
    {{BLESleep, 0, 3}, &AdvanceSetting::BLEPrimarySleep},
    {{BLESleep, 4, 3}, &AdvanceSetting::BLEDeepSleep},
    {{Switches, 0, 2}, &AdvanceSetting::SilentAltitude},
};
inline constexpr exchange::RecordBits<AdvanceSetting, bool> kAdvanceSwitches[] = {
    {{Switches, 4, 1}, &AdvanceSetting::UltraLowDelay},
    {{Switches, 5, 1}, &AdvanceSetting::UltraLowPower},
    {{Switches, 6, 1}, &AdvanceSetting::RippleControl},
    {{Switches, 7, 1}, &AdvanceSetting::MoveWakeUp},
};

// Control byte flags, beside the mode in bits 0-1 and the reload.
inline constexpr std::uint8_t kSelectMode = 0x20;
inline constexpr std::uint8_t kTakeAdvance = 0x40;
inline constexpr std::uint8_t kMaskLevels = 0x0F;
inline constexpr std::uint8_t kMaskRates = 0xF0;
}  // namespace block

// DPI-information command (0x22): control byte values.
inline constexpr std::uint8_t kDPIRead = 0x00;
inline constexpr std::uint8_t kDPIWrite = 0x80;
inline constexpr std::size_t kDPISlots = 8;
inline constexpr std::size_t kModes = 4;

// The family's flash transfer (its flash areas are in mouse_game_image.h).
inline constexpr flash::FlashProtocol kFlash = protocol::bankFlash(kFraming);

// ---- builders (pure). Nothing when an argument cannot be stored faithfully. ----
exchange::Request buildGetDeviceInfo(std::uint8_t mode, std::uint8_t dpi);
std::optional<exchange::Request> buildSetDPILevels(std::span<const std::uint8_t> levels);
std::optional<exchange::Request> buildSetReportRate(std::span<const std::uint32_t> usbRR,
                                                    std::span<const std::uint32_t> wlRR);
exchange::Request buildSetAdvanceSetting(const AdvanceSetting& advance);
exchange::Request buildGetModelInfo();
// values: exactly eight register values, or none for a read; other lengths are refused.
std::optional<exchange::Request> buildGetDPIInfo(std::uint8_t ctrl,
                                                 const std::optional<std::vector<std::uint8_t>>& values);
exchange::Request buildGetDPIs();
exchange::Request buildBoot();
exchange::Request buildReset();
// The lighting (shared_protocol.h) under this family's framing.
exchange::Request buildSetLEDEffect(const LEDEffect& le);

// ---- decoders (pure). Nothing (null) for a report shorter than 32 bytes. ----
std::shared_ptr<DeviceInfo> parseDeviceInfo(std::span<const std::uint8_t> report);
using protocol::parseModelInfo;
std::optional<DPIInfo> parseDPIInfo(std::span<const std::uint8_t> report);
// Type 1: table; type 2: linear range of as many steps as its 16-bit count says (levels count
// on modulo 256; the range ends early where a DPI would not fit the record's 32 bits); other
// types: an empty list.
List<DPI> parseDPIs(std::uint8_t dpitype, std::span<const std::uint8_t> report);

// ---- setter input checks (what the device can store faithfully) ----
bool validLevels(const List<std::uint32_t>& levels);
bool validRates(const List<std::uint32_t>& rates);
bool validAdvanceSetting(const AdvanceSetting& advance);
using protocol::validLEDEffect;

}  // namespace tovi::driver::mouse_game
