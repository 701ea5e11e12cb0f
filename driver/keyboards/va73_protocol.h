// The VA-73 keyboard's report protocol: its framing (one attempt per command), its command
// table (the commands the families share, shared_protocol.h), its flash transfer, and the pure
// builders and decoders of its reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "driver/exchange.h"
#include "driver/flash_writer.h"
#include "driver/records.h"
#include "driver/shared_protocol.h"

namespace tovi::driver::va73 {

inline constexpr std::uint8_t kReportID = 0x0E;
inline constexpr std::size_t kReportLength = 32;

// Report ID 0x0E, 32-byte requests and replies, one attempt, 100 ms per read.
inline constexpr exchange::Framing kFraming{{kReportID, 0}, 1, kReportLength, kReportLength, 1, 100, 0};

// Command table: every shared command; the reset is written once and nothing is read.
namespace cmd {
using namespace protocol::cmd;
}  // namespace cmd

inline constexpr flash::FlashProtocol kFlash = protocol::bankFlash(kFraming);

// ---- builders (pure) ----
// The state block: control 0 reads it, protocol::state::kReload reloads the key image.
exchange::Request buildGetDeviceInfo(std::uint8_t control);
exchange::Request buildSetLEDEffect(const LEDEffect& le);
exchange::Request buildGetModelInfo();
exchange::Request buildBoot();
exchange::Request buildReset();

// ---- decoders (pure). Null for a report shorter than 32 bytes. ----
// Mode, lighting and the radio identity (KB.DeviceID); no firmware identity.
std::shared_ptr<DeviceInfo> parseDeviceInfo(std::span<const std::uint8_t> report);
using protocol::parseModelInfo;

using protocol::validLEDEffect;

}  // namespace tovi::driver::va73
