/*
 * Implements SimFlash's rules over a byte vector. Reads and programs check the range first, and an
 * erase fills one bank with erasedValue. A program is refused as a whole if any byte would need a
 * bit raised from 0 to 1. Each accepted or refused operation bumps a counter, and an erase also
 * bumps that bank's own count; load bypasses all rules and counters.
 */
#include "tests/hidsim/firmware/flash.h"

#include <algorithm>
#include <cstdio>

namespace hidsim {

namespace {

// Zero-pads to the given number of hex digits, e.g. hex(0x1A, 4) gives "0x001A".
std::string hex(size_t v, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%0*zX", digits, v);
  return buf;
}

}  // namespace

// A bank size of zero becomes 1, and the size is rounded down to whole banks: 1000 bytes in banks
// of 256 gives 768 bytes in 3 banks. bankErases_ depends on bankSize_ and bytes_ being declared
// before it.
SimFlash::SimFlash(size_t size, size_t bankSize)
    : bankSize_(bankSize == 0 ? 1 : bankSize),
      bytes_(size - size % (bankSize == 0 ? 1 : bankSize), erasedValue),
      bankErases_(bytes_.size() / bankSize_, 0) {}

std::vector<uint8_t> SimFlash::read(size_t address, size_t length) const {
  if (!inRange(address, length)) return {};
  return {bytes_.begin() + static_cast<std::ptrdiff_t>(address),
          bytes_.begin() + static_cast<std::ptrdiff_t>(address + length)};
}

std::string SimFlash::eraseBank(size_t bank) {
  // An out-of-range bank is counted and refused, and the flash stays unchanged.
  if (bank >= bankCount()) {
    ++counters_.refusedErases;
    return "erase of bank " + std::to_string(bank) + " outside the flash (" + std::to_string(bankCount()) +
           " banks)";
  }
  std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(bank * bankSize_), bankSize_, erasedValue);
  ++counters_.erases;
  ++bankErases_[bank];
  return {};
}

std::string SimFlash::program(size_t address, std::span<const uint8_t> data) {
  if (!inRange(address, data.size())) {
    ++counters_.refusedPrograms;
    return "program of " + std::to_string(data.size()) + " bytes at " + hex(address, 4) + " outside the flash";
  }
  // Every byte is checked before any is written, so a refusal partway through changes nothing.
  // E.g. flash 0xF0 and data 0x0F: 0xF0 & 0x0F is 0x00, not 0x0F, so it is refused.
  for (size_t i = 0; i < data.size(); ++i) {
    const uint8_t old = bytes_[address + i];
    if ((old & data[i]) != data[i]) {
      ++counters_.refusedPrograms;
      return "program at " + hex(address + i, 4) + " would set bits 0->1 (flash holds " + hex(old, 2) +
             ", asked " + hex(data[i], 2) + "): bank " + std::to_string((address + i) / bankSize_) +
             " was not erased";
    }
  }
  std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(address));
  ++counters_.programs;
  return {};
}

void SimFlash::load(size_t address, std::span<const uint8_t> data) {
  // A start address past the end loads nothing; otherwise the data is cut off at the end of the
  // flash.
  if (address >= bytes_.size()) return;
  const size_t n = std::min(data.size(), bytes_.size() - address);
  std::copy_n(data.begin(), n, bytes_.begin() + static_cast<std::ptrdiff_t>(address));
}

}  // namespace hidsim
