// Fixed values every family's firmware expects: the guard bytes of the flash-write, erase,
// reset, boot-loader and begin-upgrade commands, and the seeds of the flash checksums.
// They are the same for every family (the boot loader included) and must never change:
// devices in the field check them.
#pragma once

#include <array>
#include <cstdint>

namespace tovi::driver::protocol {

// Byte 5 of a flash-write command (byte 6 of the boot loader's).
inline constexpr std::uint8_t kWriteGuard = 0xA5;
// Bytes 4-5 of a bank erase (bytes 3-4 of the boot loader's begin and leave commands).
inline constexpr std::array<std::uint8_t, 2> kEraseGuard = {0x5A, 0xC3};
// Bytes 2-3 of a factory reset.
inline constexpr std::array<std::uint8_t, 2> kResetGuard = {0x3C, 0x96};
// Bytes 2-5 of the restart into the boot loader.
inline constexpr std::array<std::uint8_t, 4> kBootGuard = {0x42, 0x4F, 0x4F, 0x54};

// calcChecksum8: XOR of the bytes, started from this seed (key layers, configuration block).
inline constexpr std::uint8_t kChecksum8Seed = 0x5C;
// calcChecksum16: sum of 16-bit little-endian words, started from this seed.
inline constexpr std::uint16_t kChecksum16Seed = 0x1D2B;

}  // namespace tovi::driver::protocol
