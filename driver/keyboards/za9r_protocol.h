// The ZA-9R keyboard's report protocol, told as differences from the VA-73's: report ID 0x0F,
// no model-information and no erase command, a state block that carries the firmware identity,
// a reset whose reply is read but not looked at, and a flash write in 128-byte pieces with its
// own sum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "driver/exchange.h"
#include "driver/flash_writer.h"
#include "driver/keyboards/za9r_image.h"
#include "driver/records.h"
#include "driver/shared_protocol.h"

namespace tovi::driver::za9r {

inline constexpr std::uint8_t kReportID = 0x0F;
inline constexpr std::size_t kReportLength = 32;

inline constexpr exchange::Framing kFraming{{kReportID, 0}, 1, kReportLength, kReportLength, 1, 100, 0};

namespace cmd {
using protocol::cmd::Boot;
using protocol::cmd::DeviceInfo;
using protocol::cmd::ReadFlash;
using protocol::cmd::WriteFIFO;
using protocol::cmd::WriteFlash;
// One reply is waited for and its content not looked at: only a write or read error fails
// it, a time-out does not. The reply is told from the keyboard's own reports by its echo of the
// report ID and code, so a report sent meanwhile still reaches the reader's handler.
inline constexpr exchange::Command Reset{.code = 0x1F, .echo = 2, .status = -1, .replyOptional = true};
}  // namespace cmd

// No erase: each 128-byte piece is written without a compare, staged again and committed up to
// three times, with the keyboard's own sum.
constexpr flash::FlashProtocol flashProtocol() {
    flash::FlashProtocol p = protocol::bankFlash(kFraming);
    p.eraseFlash = std::nullopt;
    p.fifoSize = 128;
    p.bankSize = 128;
    p.bankAttempts = 1;
    p.checksum16 = &calcChecksum16;
    p.pieceAttempts = 3;
    return p;
}
// Built at start-up, not at compile time: a disengaged optional cannot be copied in a constant
// expression by every compiler we build with.
inline const flash::FlashProtocol kFlash = flashProtocol();

exchange::Request buildGetDeviceInfo();
exchange::Request buildSetLEDEffect(const LEDEffect& le);
exchange::Request buildBoot();
exchange::Request buildReset();

// FWID (least significant byte first), FWVersion (most significant first) and the lighting;
// no mode and no radio identity. Null for a report shorter than 32 bytes.
std::shared_ptr<DeviceInfo> parseDeviceInfo(std::span<const std::uint8_t> report);

}  // namespace tovi::driver::za9r
