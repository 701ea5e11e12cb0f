// The boot loader's report protocol: its framing (report ID 0, frame byte 0x0E, 33-byte
// requests, 32-byte replies without a report ID, one attempt), its command table declared
// once, the loader families and their flashing geometry, and the pure builders and decoders.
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

namespace tovi::driver::bootv1 {

inline constexpr std::uint8_t kReportID = 0x00;
inline constexpr std::uint8_t kFrame = 0x0E;
inline constexpr std::size_t kOutputLength = 33;
inline constexpr std::size_t kInputLength = 32;

// Request: report ID, frame byte, code, parameters from byte 3. The reply carries no report
// ID, so it echoes the request from byte 1. One attempt, 100 ms per read.
inline constexpr exchange::Framing kFraming{{kReportID, kFrame}, 2, kOutputLength, kInputLength, 1, 100, 1};

// Command table: code, leading reply bytes that must echo the request (from request byte 1),
// status byte (-1: none).
namespace cmd {
inline constexpr exchange::Command WriteFlash{0x10, 5, 5};    // frame, code, address, length
inline constexpr exchange::Command WriteFIFO{0x11, 3};        // frame, code, FIFO offset
// Frame and code only: a loader need not echo the address. A late reply to another read is
// kept out by the drain before each command.
inline constexpr exchange::Command ReadFlash{0x12, 2};
inline constexpr exchange::Command BeginUpgrade{0x13, 2, 5};
inline constexpr exchange::Command EndUpgrade{0x14, 10};      // all eight parameter bytes
inline constexpr exchange::Command App{0x1E, 2, 2};           // reply 0x0E 0x1E 0x01
inline constexpr exchange::Command GetDeviceInfo{0x20, 2};
}  // namespace cmd

inline constexpr std::size_t kWriteFIFOMax = 28;
inline constexpr std::size_t kReadFlashMax = 28;
inline constexpr std::size_t kReadDataAt = 4;  // reply bytes 4-31 of a flash read

// The identity command gets a few tries before a loader counts as one that never answers it:
// a loader taken for the silent family by one lost reply would be flashed with the wrong
// geometry.
inline constexpr int kIdentityAttempts = 3;

// Where the application's identity sits in the image; a shorter image is refused.
inline constexpr std::uint16_t kAppIdentityAt = 0x0010;
inline constexpr std::size_t kAppIdentityLength = 6;
inline constexpr std::size_t kIdentityAreaEnd = kAppIdentityAt + kAppIdentityLength;

// Where the 0x96/0x92 family keeps its application's identity block.
inline constexpr std::uint16_t kChip96BlockAt = 0x6FF0;

// The receiver's block that survives an upgrade.
inline constexpr std::uint16_t kSavedBlockAt = 0xB700;
inline constexpr std::size_t kSavedBlockLength = 256;

// Families and their geometry.
enum class LoaderFamily { Silent, Chip96, MouseChip, ReceiverChip, Other };

struct Geometry {
    std::int32_t flashSize = 0;
    std::int32_t appSize = 0;
    std::int32_t fifoSize = 0;
    bool sendBeginEnd = false;
    bool chackAll = false;
    bool operator==(const Geometry&) const = default;
};

// The family from the identity reply (none: the loader never answered).
LoaderFamily familyOf(const std::shared_ptr<DeviceInfo>& loaderInfo);
// The family's geometry set over `current`; fields the family leaves unset keep their value.
Geometry applyFamily(Geometry current, LoaderFamily family);

// The flash commands with the family's FIFO size (no bank erase on this family).
flash::FlashProtocol flashProtocol(std::size_t fifoSize);

// ---- builders (pure) ----
exchange::Request buildGetDeviceInfo();
exchange::Request buildBeginUpgrade();
exchange::Request buildEndUpgrade(std::uint16_t appSize, std::uint16_t flashSize, std::uint16_t appCS,
                                  std::uint16_t flashCS);
exchange::Request buildApp();

// ---- decoders (pure). Null for a reply shorter than 32 bytes. ----
// FWID bytes 2-5 little-endian, FWVersion bytes 6-7 big-endian; nothing else.
std::shared_ptr<DeviceInfo> parseDeviceInfo(std::span<const std::uint8_t> reply);
// The application identity read at 0x0010 (6 bytes): FWID big-endian on the silent family,
// little-endian on the chip families; FWVersion big-endian.
std::shared_ptr<DeviceInfo> parseAppIdentity(std::span<const std::uint8_t> bytes, bool fwidBigEndian);
// The 0x96/0x92 family's identity block at 0x6FF0 (6 bytes): its identity when the block
// holds one of the family, else null (the variant is told by its signatures).
std::shared_ptr<DeviceInfo> parseChip96Block(std::span<const std::uint8_t> bytes);

// The 0x96 variants told by the 6 bytes at 0x01C0.
enum class Chip96Variant { V6, V7, V6Fixed, V7Fixed, Unknown };
Chip96Variant chip96Variant(std::span<const std::uint8_t> signature);
// Whether the variant's version comes from the 8 bytes at 0x0D80.
bool needsVersionSignature(Chip96Variant variant);
// The identity of a variant; versionSignature is read only when needsVersionSignature.
std::shared_ptr<DeviceInfo> chip96Identity(Chip96Variant variant,
                                           std::span<const std::uint8_t> versionSignature);

}  // namespace tovi::driver::bootv1
