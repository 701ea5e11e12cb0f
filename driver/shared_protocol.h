// What the wired mouse, the keyboards and the receiver share on the wire, declared once: the
// commands of their common codes (flash, boot, reset, state and model information) with their
// reply rules, the lighting bytes of the state block, the model-information reply, and the
// transfer sizes of their bank-erased flash. Each family frames them its own way (report ID,
// lengths, attempts, time-out: exchange::Framing); the boot loader has a protocol of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "driver/exchange.h"
#include "driver/flash_writer.h"
#include "driver/records.h"

namespace tovi::driver::protocol {

// Code, leading reply bytes that must echo the request, status byte (-1: none).
namespace cmd {
inline constexpr exchange::Command WriteFlash{0x10, 5, 5};
inline constexpr exchange::Command WriteFIFO{0x11, 4};  // header and the data chunk
inline constexpr exchange::Command ReadFlash{0x12, 5};
inline constexpr exchange::Command EraseFlash{0x13, 3, 4};  // byte 3 (the complement) not compared
inline constexpr exchange::Command Boot{0x1E, 2, 2};
inline constexpr exchange::Command Reset{0x1F, 0, -1, true};  // written only
inline constexpr exchange::Command DeviceInfo{0x20, 2};       // the state block
inline constexpr exchange::Command ModelInfo{0x21, 2};
}  // namespace cmd

// Where the state block (code 0x20) holds what every family's has, in request and reply.
namespace state {
inline constexpr std::size_t Control = 2;      // the request's control byte; the reply's mode
inline constexpr std::size_t Lighting = 8;     // BLMode, BLDirection
inline constexpr std::size_t Brightness = 10;  // Brightness, Speed
inline constexpr std::size_t Color = 11;       // Color
inline constexpr std::size_t DeviceID = 28;    // 28..31, little-endian: the radio identity
// The reply's mode, in its control byte.
inline constexpr exchange::BitField Mode{Control, 0, 2};
// Control byte values: a plain read, and the reload after a flash write.
inline constexpr std::uint8_t kRead = 0x00;
inline constexpr std::uint8_t kReload = 0x80;
}  // namespace state

// The lighting in the state block: where each LEDEffect field sits, and the write flags that
// make the device take each of its bytes. Gain and Smooth have no place: no family stores them.
namespace lighting {
inline constexpr exchange::RecordBits<LEDEffect, std::uint8_t> kFields[] = {
    {{state::Lighting, 0, 5}, &LEDEffect::BLMode},
    {{state::Lighting, 5, 1}, &LEDEffect::BLDirection},
    {{state::Brightness, 0, 3}, &LEDEffect::Brightness},
    {{state::Brightness, 4, 3}, &LEDEffect::Speed},
    {{state::Color, 0, 3}, &LEDEffect::Color},
};
struct WriteFlags {
    std::size_t at;
    std::uint8_t mask;
};
inline constexpr WriteFlags kWriteFlags[] = {{state::Lighting, 0xC0}, {state::Brightness, 0x88}, {state::Color, 0x08}};
}  // namespace lighting

// Where a model-information reply carries the firmware identity.
namespace identity {
inline constexpr std::size_t FWID = 14;       // 14..17
inline constexpr std::size_t FWVersion = 18;  // 18..19
}  // namespace identity

// Bank-erased flash under `framing`: 27-byte reads, 28-byte FIFO chunks, 256-byte pieces and
// banks, a bank rewritten from its erase up to three times.
constexpr flash::FlashProtocol bankFlash(const exchange::Framing& framing) {
    return flash::FlashProtocol{
        .framing = framing,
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
}

// ---- builders (pure) ----
exchange::Request buildBoot(const exchange::Framing& framing);
// `reset`: the family's reset command (how its reply is waited for).
exchange::Request buildReset(const exchange::Framing& framing, const exchange::Command& reset = cmd::Reset);
// The state block carrying the lighting with its write flags; control byte 0.
exchange::Request buildSetLEDEffect(const exchange::Framing& framing, const LEDEffect& le);

// ---- decoders (pure) ----
// The five lighting fields of a state block (a shorter report reads as zero beyond its end).
LEDEffect readLEDEffect(std::span<const std::uint8_t> report);
// FWID and FWVersion, both most significant byte first. Null for a reply shorter than 32 bytes.
std::shared_ptr<DeviceInfo> parseModelInfo(std::span<const std::uint8_t> reply);

// The lighting fields fit their bit widths, and Gain and Smooth, which no family stores, are 0.
bool validLEDEffect(const LEDEffect& le);

}  // namespace tovi::driver::protocol
