// The two flash checksums, as the firmware computes them to check what the host sent.
// Kept apart from the driver's code on purpose: the simulated device must catch a driver
// whose sums are wrong, not share its mistakes. Only the seeds are common.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "driver/protocol_constants.h"

namespace hidsim {

// XOR of the bytes from the 8-bit seed: key layers and the configuration block.
inline uint8_t checksum8(std::span<const uint8_t> bytes) {
  uint8_t x = tovi::driver::protocol::kChecksum8Seed;
  for (uint8_t b : bytes) x ^= b;
  return x;
}

// Sum modulo 65536 of the little-endian 16-bit words from the 16-bit seed: the sum a
// flash-write command carries for the staged data. A trailing odd byte counts as a word with
// a zero high byte (the host only sends even lengths; the firmware refuses odd ones anyway).
inline uint16_t sum16(std::span<const uint8_t> bytes) {
  uint32_t s = tovi::driver::protocol::kChecksum16Seed;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t word = bytes[i];
    if (i + 1 < bytes.size()) word |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    s += word;
  }
  return static_cast<uint16_t>(s);
}

}  // namespace hidsim
