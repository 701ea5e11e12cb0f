// Simulated NOR flash with the rules of the real part: erasing sets a whole bank to 0xFF,
// programming can only clear bits. Programming a bit from 0 to 1 is refused and counted, so
// a host that writes without erasing first is caught instead of silently corrupting data.
// Shared by every simulated firmware that keeps flash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hidsim {

class SimFlash {
public:
  static constexpr uint8_t erasedValue = 0xFF;

  // size must be a multiple of bankSize.
  explicit SimFlash(size_t size = 64 * 1024, size_t bankSize = 256);

  size_t size() const { return bytes_.size(); }
  size_t bankSize() const { return bankSize_; }
  size_t bankCount() const { return bytes_.size() / bankSize_; }
  std::span<const uint8_t> bytes() const { return bytes_; }

  // Empty when the range lies outside the flash.
  std::vector<uint8_t> read(size_t address, size_t length) const;
  bool inRange(size_t address, size_t length) const {
    return address <= bytes_.size() && length <= bytes_.size() - address;
  }

  // Each returns an empty text on success, else what the flash refused. A refused program
  // leaves the flash unchanged.
  std::string eraseBank(size_t bank);
  std::string program(size_t address, std::span<const uint8_t> data);

  // Counters for tests: how often each operation ran and was refused.
  struct Counters {
    size_t erases = 0;
    size_t programs = 0;          // accepted program operations
    size_t refusedPrograms = 0;   // 0 -> 1 bits or out of range
    size_t refusedErases = 0;     // bank out of range
  };
  const Counters& counters() const { return counters_; }
  void resetCounters() { counters_ = {}; }
  // How often each bank was erased.
  const std::vector<size_t>& bankErases() const { return bankErases_; }

  // Factory content, outside the erase/program rules (the image a device leaves the
  // factory with, or a test's starting state). Out-of-range data is cut off.
  void load(size_t address, std::span<const uint8_t> data);

private:
  size_t bankSize_;
  std::vector<uint8_t> bytes_;
  Counters counters_;
  std::vector<size_t> bankErases_;
};

}  // namespace hidsim
