// The keyboards' firmware as pure logic, written from the keyboards' protocol independently of
// the driver: VA-73 (report ID 0x0E, four key layers, bank-erased flash, reload on request)
// and ZA-9R (report ID 0x0F, one key table, no erase or model command, 128-byte pieces with
// its own overlapping sum). It takes one output report and gives the reply the keyboard would
// send (or none), keeps the flash, and decodes what the host wrote: key layers with their
// macros, the per-key colours and the lighting.
//
// Everything the real firmware would refuse (wrong report ID or length, unknown command, bad
// guard, bad checksum, programming without erase, FIFO overflow or gaps, stray non-zero bytes,
// a reload of a broken image, a read outside the flash) is answered with status 0 where the
// command has a status byte, else with no reply, and recorded in errors(), which a test
// expects to be empty after a correct host ran.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tests/hidsim/firmware/flash.h"

namespace hidsim::keyboards {

enum class Family { VA73, ZA9R };

inline constexpr size_t reportLength = 32;
inline constexpr size_t keySlots = 120;

// In the widths the keyboard stores: effect 5 bits, direction 1, brightness/speed/colour 3.
struct Lighting {
  uint8_t effect = 0;
  uint8_t direction = 0;
  uint8_t brightness = 0;
  uint8_t speed = 0;
  uint8_t color = 0;
  bool operator==(const Lighting&) const = default;
};

enum class Repeat { Count, WhileHeld, Toggle };

struct Macro {
  uint16_t address = 0;
  Repeat repeat = Repeat::Count;
  uint8_t playCount = 0;
  std::vector<uint16_t> steps;
};

// One key as the keyboard runs it: its 16-bit function, and the macro block it references.
struct Key {
  uint16_t code = 0;
  std::optional<Macro> macro;
};

// One decoded key layer (VA-73: per mode; ZA-9R: its only table).
struct KeyLayer {
  std::array<Key, keySlots> keys{};
};

struct Options {
  uint32_t fwid = 0;
  uint16_t fwVersion = 0;
  uint32_t deviceID = 0x4B420028;  // VA-73: radio identity in every device-information reply
  uint8_t mode = 0;
  Lighting lighting;
};

struct Reply {
  std::vector<uint8_t> bytes;
  int statusByte = -1;
};

class KeyboardFirmware {
public:
  KeyboardFirmware(Family family, Options options);

  Family family() const { return family_; }
  uint8_t reportID() const { return family_ == Family::VA73 ? 0x0E : 0x0F; }
  // Where the host keeps each area.
  size_t colourAddress() const { return family_ == Family::VA73 ? 0x1000 : 0x0E00; }
  size_t flashSize() const { return flash_.size(); }

  std::optional<Reply> handle(std::span<const uint8_t> report);

  // ---- state ----
  const Options& options() const { return options_; }
  const Lighting& lighting() const { return lighting_; }
  uint8_t mode() const { return mode_; }
  const SimFlash& flash() const { return flash_; }
  SimFlash& flash() { return flash_; }

  // VA-73: the layers of the last reload (power-on, reset or reload request); none for a
  // layer left erased. ZA-9R: layer 0 decoded from flash now (no reload command exists).
  std::optional<KeyLayer> keyLayer(size_t layer) const;
  // The 120 colours as 0xRRGGBB (each component a multiple of 8); none when the block in
  // flash is not valid (no marker, bad checksum).
  std::optional<std::array<uint32_t, keySlots>> colours() const;

  size_t reloads() const { return reloads_; }
  size_t resets() const { return resets_; }
  bool inBootLoader() const { return inBootLoader_; }

  // Command counts by code, for tests that count what the host sent.
  size_t count(uint8_t code) const { return counts_[code]; }
  void clearCounts() { counts_.fill(0); }

  // The user at the keyboard: changes the state and returns the 0x20 report it pushes.
  std::vector<uint8_t> userSelectMode(uint8_t mode);
  std::vector<uint8_t> userSetLighting(const Lighting& lighting);
  std::vector<uint8_t> deviceInfoReport() const;

  const std::vector<std::string>& errors() const { return errors_; }
  void clearErrors() { errors_.clear(); }
  void addError(std::string text) { errors_.push_back(std::move(text)); }

private:
  std::optional<Reply> writeFlash(std::span<const uint8_t> r);
  std::optional<Reply> writeFIFO(std::span<const uint8_t> r);
  std::optional<Reply> readFlash(std::span<const uint8_t> r);
  std::optional<Reply> eraseFlash(std::span<const uint8_t> r);
  std::optional<Reply> boot(std::span<const uint8_t> r);
  std::optional<Reply> reset(std::span<const uint8_t> r);
  std::optional<Reply> deviceInfo(std::span<const uint8_t> r);
  std::optional<Reply> modelInfo(std::span<const uint8_t> r);

  void restoreFactory();
  bool reload();
  // A layer from flash: none when erased (VA-73) ; error text when broken.
  std::optional<KeyLayer> decodeLayer(size_t base, size_t macroEnd, std::string& error) const;
  bool zeroFrom(std::span<const uint8_t> r, size_t from, size_t to, const char* what);
  void refuse(std::span<const uint8_t> r, const std::string& why);
  uint16_t pieceSum(std::span<const uint8_t> piece) const;

  Family family_;
  Options options_;
  Lighting lighting_;
  uint8_t mode_ = 0;
  SimFlash flash_;
  std::vector<uint8_t> fifo_;
  size_t staged_ = 0;  // FIFO bytes written contiguously from 0 since the last commit
  std::array<std::optional<KeyLayer>, 4> layers_;
  size_t reloads_ = 0;
  size_t resets_ = 0;
  bool inBootLoader_ = false;
  std::array<size_t, 256> counts_{};
  std::vector<std::string> errors_;
};

}  // namespace hidsim::keyboards
