// The ZA-9R keyboard's report protocol, told as differences from the VA-73's: report ID 0x0F,
// no model-information and no erase command, a device-information reply that carries the
// firmware identity, a reset whose reply is read but not looked at, and a flash write in
// 128-byte pieces with its own sum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "driver/exchange.h"
#include "driver/flash_writer.h"
#include "driver/records.h"
#include "driver/keyboards/va73_protocol.h"

namespace tovi::driver::za9r {

inline constexpr std::uint8_t kReportID = 0x0F;
inline constexpr std::size_t kReportLength = 32;

inline constexpr exchange::Framing kFraming{{kReportID, 0}, 1, kReportLength, kReportLength, 1, 100, 0};

namespace cmd {
inline constexpr exchange::Command WriteFlash = va73::cmd::WriteFlash;
inline constexpr exchange::Command WriteFIFO = va73::cmd::WriteFIFO;
inline constexpr exchange::Command ReadFlash = va73::cmd::ReadFlash;
inline constexpr exchange::Command Boot = va73::cmd::Boot;
// One reply is waited for and its content not looked at: only a write or read error fails
// it, a time-out does not. The reply is told from the keyboard's own reports by its echo of the
// report ID and code, so a report sent meanwhile still reaches the reader's handler.
inline constexpr exchange::Command Reset{.code = 0x1F, .echo = 2, .status = -1, .replyOptional = true};
inline constexpr exchange::Command DeviceInfo = va73::cmd::DeviceInfo;
}  // namespace cmd

extern const flash::FlashProtocol kFlash;

exchange::Request buildGetDeviceInfo();
exchange::Request buildSetLEDEffect(const LEDEffect& le);
exchange::Request buildBoot();
exchange::Request buildReset();

// FWID (least significant byte first), FWVersion (most significant first) and the lighting;
// no mode and no radio identity. Null for a report shorter than 32 bytes.
std::shared_ptr<DeviceInfo> parseDeviceInfo(std::span<const std::uint8_t> report);

}  // namespace tovi::driver::za9r
