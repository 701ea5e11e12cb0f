/*
 * Simulates the keyboard side of the wired protocol for the VA-73 and ZA-9R families. handle
 * checks the 32-byte report and its ID, counts the command code and dispatches to one handler per
 * command. Each handler checks its guard and padding bytes, records refusals in errors_, and
 * returns an echo of the request with a status byte, or nothing. Flash writes take two steps:
 * writeFIFO chunks build up in fifo_, tracked by staged_, then writeFlash commits exactly the
 * staged bytes against a checksum. Only the VA-73 erases banks, answers model info and loads its
 * four layers into layers_ on a device-info reload; the ZA-9R decodes its one table from flash on
 * each keyLayer call.
 */
#include "tests/hidsim/firmware/keyboards/keyboard_firmware.h"

#include <algorithm>
#include <cstdio>

#include "driver/protocol_constants.h"
#include "tests/hidsim/firmware/checksums.h"

namespace hidsim::keyboards {

namespace proto = tovi::driver::protocol;

namespace {

enum Code : uint8_t {
  WriteFlash = 0x10,
  WriteFIFO = 0x11,
  ReadFlash = 0x12,
  EraseFlash = 0x13,
  Boot = 0x1E,
  Reset = 0x1F,
  DeviceInfo = 0x20,
  ModelInfo = 0x21,
};

// Payload limits per report: FIFO data starts at byte 4 and read data at byte 5, so 4+28 and 5+27
// both fill the 32-byte report.
constexpr size_t fifoPieceMax = 28;
constexpr size_t readPieceMax = 27;
// Each VA-73 layer takes 0x400 bytes, so four layers span 0x1000; the ZA-9R's single table ends at
// 0x700.
constexpr size_t layerSize = 0x400;
constexpr size_t macroAreaOffset = 0x100;
constexpr size_t za9rTableEnd = 0x700;
constexpr uint8_t marker = 0xA5;
constexpr uint8_t macroTag = 0x5A;

std::string hexByte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

// Little-endian, e.g. bytes 0x34 0x12 give 0x1234.
uint16_t le16(std::span<const uint8_t> d, size_t at) { return static_cast<uint16_t>(d[at] | (d[at + 1] << 8)); }

// Copies the first n request bytes into a zeroed report-length buffer, which becomes the reply;
// handlers then set their status byte in it.
std::vector<uint8_t> echo(std::span<const uint8_t> r, size_t n) {
  std::vector<uint8_t> out(reportLength, 0);
  std::copy_n(r.begin(), std::min(n, r.size()), out.begin());
  return out;
}

}  // namespace

// The VA-73 gets 0x2000 bytes of flash and a 256-byte FIFO, the ZA-9R 0x1000 and 128; both use
// 256-byte banks.
KeyboardFirmware::KeyboardFirmware(Family family, Options options)
    : family_(family),
      options_(options),
      flash_(family == Family::VA73 ? 0x2000 : 0x1000, 256),
      fifo_(family == Family::VA73 ? 256 : 128, 0) {
  restoreFactory();
}

void KeyboardFirmware::restoreFactory() {
  // Factory state: both areas erased, the factory lighting and mode 0.
  const std::vector<uint8_t> erased(flash_.size(), SimFlash::erasedValue);
  // load bypasses the erase rules, and the counters are reset afterwards, so tests count only what
  // the host does.
  flash_.load(0, erased);
  flash_.resetCounters();
  lighting_ = options_.lighting;
  mode_ = options_.mode;
  staged_ = 0;
  layers_ = {};
}

void KeyboardFirmware::refuse(std::span<const uint8_t> r, const std::string& why) {
  // The error names the command byte r[1], or "?" when the report is too short to have one.
  std::string text = "command " + (r.size() > 1 ? hexByte(r[1]) : std::string("?")) + ": " + why;
  errors_.push_back(std::move(text));
}

// Requires bytes [from, to) to be zero, clipped to the report's size, and refuses at the first
// nonzero byte.
bool KeyboardFirmware::zeroFrom(std::span<const uint8_t> r, size_t from, size_t to, const char* what) {
  for (size_t i = from; i < to && i < r.size(); ++i) {
    if (r[i] != 0) {
      refuse(r, std::string(what) + ": byte " + std::to_string(i) + " is " + hexByte(r[i]) + ", not 0");
      return false;
    }
  }
  return true;
}

// For a 4-byte ZA-9R piece a b c d, i runs 0..1 and adds b<<8|a and c<<8|b to the seed, so d is
// never counted; the sum keeps its low 16 bits.
uint16_t KeyboardFirmware::pieceSum(std::span<const uint8_t> piece) const {
  if (family_ == Family::VA73) return sum16(piece);
  // ZA-9R: the words beginning at each byte offset 0 .. n/2-1, overlapping.
  uint32_t s = proto::kChecksum16Seed;
  for (size_t i = 0; i < piece.size() / 2; ++i) s += static_cast<uint32_t>(piece[i]) | (static_cast<uint32_t>(piece[i + 1]) << 8);
  return static_cast<uint16_t>(s);
}

std::optional<Reply> KeyboardFirmware::handle(std::span<const uint8_t> r) {
  // Once boot has succeeded, every report goes unanswered, and no error is recorded.
  if (inBootLoader_) return std::nullopt;
  if (r.size() != reportLength) {
    errors_.push_back("report of " + std::to_string(r.size()) + " bytes, not 32");
    return std::nullopt;
  }
  if (r[0] != reportID()) {
    errors_.push_back("report ID " + hexByte(r[0]) + ", not " + hexByte(reportID()));
    return std::nullopt;
  }
  // Counted before dispatch, so refused and unknown codes are counted too.
  ++counts_[r[1]];
  switch (r[1]) {
    case WriteFlash: return writeFlash(r);
    case WriteFIFO: return writeFIFO(r);
    case ReadFlash: return readFlash(r);
    // On the ZA-9R, erase and model info fall through to "unknown command".
    case EraseFlash:
      if (family_ == Family::VA73) return eraseFlash(r);
      break;
    case Boot: return boot(r);
    case Reset: return reset(r);
    case DeviceInfo: return deviceInfo(r);
    case ModelInfo:
      if (family_ == Family::VA73) return modelInfo(r);
      break;
    default: break;
  }
  refuse(r, "unknown command");
  return std::nullopt;
}

std::optional<Reply> KeyboardFirmware::writeFIFO(std::span<const uint8_t> r) {
  // Chunk layout: offset at byte 2, length at byte 3, data from byte 4.
  const size_t offset = r[2];
  const size_t n = r[3];
  // Every failure drops what was staged, so the host must restart the piece from offset 0.
  auto fail = [&](const std::string& why) -> std::optional<Reply> {
    refuse(r, why);
    staged_ = 0;
    return std::nullopt;
  };
  if (n == 0 || n > fifoPieceMax) return fail("FIFO chunk of " + std::to_string(n) + " bytes");
  // E.g. with the VA-73's 256-byte FIFO, offset 250 with 10 bytes overflows.
  if (offset + n > fifo_.size()) return fail("FIFO overflow at " + std::to_string(offset) + "+" + std::to_string(n));
  // A chunk at 0 starts the piece over (a host that retries); any other must follow on.
  if (offset == 0) staged_ = 0;
  // E.g. after chunks 0+28 and 28+28, staged_ is 56; a chunk at 60 is refused, and staged_ goes
  // back to 0.
  if (offset != staged_) return fail("FIFO chunk at " + std::to_string(offset) + ", expected " + std::to_string(staged_));
  if (!zeroFrom(r, 4 + n, reportLength, "FIFO")) return std::nullopt;
  std::copy_n(r.begin() + 4, n, fifo_.begin() + static_cast<std::ptrdiff_t>(offset));
  staged_ = offset + n;
  // The reply echoes the header and the data and has no status byte (-1).
  return Reply{echo(r, 4 + n), -1};
}

std::optional<Reply> KeyboardFirmware::writeFlash(std::span<const uint8_t> r) {
  // Layout: little-endian address at bytes 2-3, length at 4, guard at 5, little-endian sum at 6-7.
  const size_t address = le16(r, 2);
  size_t n = r[4];
  // A length byte holds at most 255, so 0 stands for a 256-byte piece, the VA-73's whole FIFO.
  if (n == 0) n = 256;
  std::vector<uint8_t> answer = echo(r, 5);
  auto fail = [&](const std::string& why) -> std::optional<Reply> {
    refuse(r, why);
    staged_ = 0;
    // Refusals still reply: the first five request bytes echoed, with status byte 5 left at 0.
    return Reply{answer, 5};  // status 0
  };
  if (r[5] != proto::kWriteGuard) return fail("guard byte " + hexByte(r[5]));
  if (!zeroFrom(r, 8, reportLength, "write flash")) return Reply{answer, 5};
  if (n > fifo_.size()) return fail("piece of " + std::to_string(n) + " bytes, FIFO holds " + std::to_string(fifo_.size()));
  // The length must equal exactly what writeFIFO staged; e.g. chunks of 28 and 4 bytes match only
  // n = 32.
  if (n != staged_) return fail("piece of " + std::to_string(n) + " bytes, " + std::to_string(staged_) + " staged");
  if (!flash_.inRange(address, n)) return fail("address " + std::to_string(address) + " outside the flash");
  const std::span<const uint8_t> piece(fifo_.data(), n);
  const uint16_t sum = pieceSum(piece);
  if (le16(r, 6) != sum) return fail("sum " + std::to_string(le16(r, 6)) + ", data sums to " + std::to_string(sum));
  // On the VA-73, programming follows the flash rules, so the target bank must already be erased;
  // a refusal is reported in the flash's own words.
  if (family_ == Family::VA73) {
    const std::string refused = flash_.program(address, piece);
    if (!refused.empty()) return fail(refused);
  } else {
    // The ZA-9R's firmware erases what it programs by itself; the host has no erase command.
    flash_.load(address, piece);
  }
  // Success uses up the staged piece and sets status 1.
  staged_ = 0;
  answer[5] = 1;
  return Reply{answer, 5};
}

std::optional<Reply> KeyboardFirmware::readFlash(std::span<const uint8_t> r) {
  const size_t address = le16(r, 2);
  const size_t n = r[4];
  // E.g. 27 bytes fill reply bytes 5..31; the read reply has no status byte.
  if (n == 0 || n > readPieceMax) {
    refuse(r, "read of " + std::to_string(n) + " bytes");
    return std::nullopt;
  }
  if (!zeroFrom(r, 5, reportLength, "read flash")) return std::nullopt;
  if (!flash_.inRange(address, n)) {
    refuse(r, "read at " + std::to_string(address) + " outside the flash");
    return std::nullopt;
  }
  auto answer = echo(r, 5);
  const auto data = flash_.read(address, n);
  std::copy(data.begin(), data.end(), answer.begin() + 5);
  return Reply{answer, -1};
}

std::optional<Reply> KeyboardFirmware::eraseFlash(std::span<const uint8_t> r) {
  // The bank is at byte 2 and its bitwise complement at byte 3, e.g. bank 0x02 needs 0xFD; two
  // guard bytes follow. Status byte 4 is 1 only on success.
  const uint8_t bank = r[2];
  auto answer = echo(r, 4);
  auto fail = [&](const std::string& why) -> std::optional<Reply> {
    refuse(r, why);
    return Reply{answer, 4};
  };
  if (r[3] != static_cast<uint8_t>(~bank)) return fail("bank complement " + hexByte(r[3]));
  if (r[4] != proto::kEraseGuard[0] || r[5] != proto::kEraseGuard[1]) return fail("erase guard bytes");
  if (!zeroFrom(r, 6, reportLength, "erase")) return Reply{answer, 4};
  const std::string refused = flash_.eraseBank(bank);
  if (!refused.empty()) return fail(refused);
  answer[4] = 1;
  return Reply{answer, 4};
}

std::optional<Reply> KeyboardFirmware::boot(std::span<const uint8_t> r) {
  auto answer = echo(r, 2);
  // The guard is compared from byte 2 on, and the padding must be zero from byte 6.
  if (!std::equal(proto::kBootGuard.begin(), proto::kBootGuard.end(), r.begin() + 2)) {
    refuse(r, "boot guard bytes");
    return Reply{answer, 2};
  }
  if (!zeroFrom(r, 6, reportLength, "boot")) return Reply{answer, 2};
  answer[2] = 1;
  // The acknowledgement still goes out; from the next report on, handle answers nothing.
  inBootLoader_ = true;
  return Reply{answer, 2};
}

std::optional<Reply> KeyboardFirmware::reset(std::span<const uint8_t> r) {
  if (r[2] != proto::kResetGuard[0] || r[3] != proto::kResetGuard[1]) {
    refuse(r, "reset guard bytes");
    return std::nullopt;
  }
  if (!zeroFrom(r, 4, reportLength, "reset")) return std::nullopt;
  // Reset erases the whole flash, restores the factory lighting and mode, and is counted.
  restoreFactory();
  ++resets_;
  // The VA-73 restarts without a word; the ZA-9R acknowledges first.
  if (family_ == Family::VA73) return std::nullopt;
  return Reply{echo(r, 2), -1};
}

std::vector<uint8_t> KeyboardFirmware::deviceInfoReport() const {
  std::vector<uint8_t> out(reportLength, 0);
  out[0] = reportID();
  out[1] = DeviceInfo;
  // The lighting comes back with the write flags set, as the keyboard keeps the byte.
  out[8] = static_cast<uint8_t>((lighting_.effect & 0x1F) | ((lighting_.direction & 1) << 5) | 0xC0);
  out[10] = static_cast<uint8_t>((lighting_.brightness & 7) | ((lighting_.speed & 7) << 4) | 0x88);
  out[11] = static_cast<uint8_t>((lighting_.color & 7) | 0x08);
  // The VA-73 puts its mode at byte 2 and its device ID little-endian at 28-31; the ZA-9R puts its
  // FWID little-endian at 14-17 and its version big-endian at 18-19.
  if (family_ == Family::VA73) {
    out[2] = mode_ & 3;
    for (size_t i = 0; i < 4; ++i) out[28 + i] = static_cast<uint8_t>(options_.deviceID >> (8 * i));
  } else {
    for (size_t i = 0; i < 4; ++i) out[14 + i] = static_cast<uint8_t>(options_.fwid >> (8 * i));
    out[18] = static_cast<uint8_t>(options_.fwVersion >> 8);
    out[19] = static_cast<uint8_t>(options_.fwVersion);
  }
  return out;
}

std::optional<Reply> KeyboardFirmware::deviceInfo(std::span<const uint8_t> r) {
  const uint8_t control = r[2];
  // Only the VA-73 accepts control byte 0x80, which reloads the key layers from flash; it cannot
  // be combined with a lighting write.
  const bool reloadAsked = family_ == Family::VA73 && control == 0x80;
  if (control != 0 && !reloadAsked) {
    refuse(r, "control byte " + hexByte(control));
    return std::nullopt;
  }
  // Bytes 8, 10 and 11 are left out here because they carry the lighting.
  if (!zeroFrom(r, 3, 8, "device information") || !zeroFrom(r, 9, 10, "device information") ||
      !zeroFrom(r, 12, reportLength, "device information")) {
    return std::nullopt;
  }
  // Both top bits of byte 8 mark a lighting write, and bytes 10 and 11 must then carry the flag
  // bits deviceInfoReport sets. Without that mark, bytes 8 to 11 must all be zero, a plain read.
  const bool lightingWrite = (r[8] & 0xC0) == 0xC0;
  if (lightingWrite) {
    if ((r[10] & 0x88) != 0x88 || (r[11] & 0xF8) != 0x08 || reloadAsked) {
      refuse(r, "lighting write without its flag bits");
      return std::nullopt;
    }
    lighting_ = {static_cast<uint8_t>(r[8] & 0x1F), static_cast<uint8_t>((r[8] >> 5) & 1),
                 static_cast<uint8_t>(r[10] & 7), static_cast<uint8_t>((r[10] >> 4) & 7),
                 static_cast<uint8_t>(r[11] & 7)};
  } else if (!zeroFrom(r, 8, 12, "device information read")) {
    return std::nullopt;
  }
  // A failed reload answers nothing and keeps the old layers; its error is already recorded.
  if (reloadAsked && !reload()) return std::nullopt;
  // The reply carries the current state, so a lighting write gets back the lighting it just
  // stored.
  return Reply{deviceInfoReport(), -1};
}

std::optional<Reply> KeyboardFirmware::modelInfo(std::span<const uint8_t> r) {
  if (!zeroFrom(r, 2, reportLength, "model information")) return std::nullopt;
  auto answer = echo(r, 2);
  // Unlike device info, the FWID here is big-endian at 14-17, e.g. 0x12345678 comes out as 12 34
  // 56 78.
  for (size_t i = 0; i < 4; ++i) answer[14 + i] = static_cast<uint8_t>(options_.fwid >> (24 - 8 * i));
  answer[18] = static_cast<uint8_t>(options_.fwVersion >> 8);
  answer[19] = static_cast<uint8_t>(options_.fwVersion);
  return Reply{answer, -1};
}

// ---- images ----

std::optional<KeyLayer> KeyboardFirmware::decodeLayer(size_t base, size_t macroEnd, std::string& error) const {
  // Reads the flash directly, so it sees what was programmed, not layers_.
  const auto bytes = flash_.bytes();
  const auto layer = bytes.subspan(base, layerSize);
  if (layer[0xFF] != marker) {
    error = "layer at " + std::to_string(base) + ": marker " + hexByte(layer[0xFF]);
    return std::nullopt;
  }
  // Bytes 0xF0..0xFE hold a checksum8 for each 16-byte row 0..14, covering the first 0xF0 bytes.
  for (size_t row = 0; row < 15; ++row) {
    const uint8_t want = checksum8(layer.subspan(16 * row, 16));
    if (layer[0xF0 + row] != want) {
      error = "layer at " + std::to_string(base) + ": row " + std::to_string(row) + " checksum " +
              hexByte(layer[0xF0 + row]) + ", rows sum to " + hexByte(want);
      return std::nullopt;
    }
  }
  KeyLayer out;
  for (size_t i = 0; i < keySlots; ++i) {
    Key key{le16(layer, 2 * i), std::nullopt};
    // Codes 0x8001..0xBFFF point to a macro: bits 1-13 give its flash address and bit 0 whether it
    // plays while held; e.g. 0x8123 gives address 0x0122, played while held. 0x8000 itself is a
    // plain key.
    if (key.code >= 0x8000 && key.code <= 0xBFFF && key.code != 0x8000) {
      const size_t at = key.code & 0x3FFE;
      const bool whileHeld = key.code & 1;
      // The block's 20-byte minimum must lie between the layer's macro area, at base + 0x100, and
      // macroEnd.
      if (at < base + macroAreaOffset || at + 20 > macroEnd) {
        error = "key " + std::to_string(i) + ": macro at " + std::to_string(at) + " outside its area";
        return std::nullopt;
      }
      if (bytes[at] != macroTag) {
        error = "key " + std::to_string(i) + ": no macro block at " + std::to_string(at);
        return std::nullopt;
      }
      const uint16_t length = le16(bytes, at + 2);
      // Length with bit 0 cleared, minus 4, halved gives the step count; e.g. length 0x0A gives 3
      // steps and a 26-byte block.
      const size_t n = (length & ~1u) < 4 ? 0 : ((length & ~1u) - 4) / 2;
      if ((length & ~1u) < 4 || at + 20 + 2 * n > macroEnd) {
        error = "key " + std::to_string(i) + ": macro length " + std::to_string(length);
        return std::nullopt;
      }
      Macro m;
      m.address = static_cast<uint16_t>(at);
      // While-held comes from the key code; otherwise bit 0 of the length picks Toggle over Count.
      m.repeat = whileHeld ? Repeat::WhileHeld : (length & 1) ? Repeat::Toggle : Repeat::Count;
      m.playCount = bytes[at + 1];
      for (size_t s = 0; s < n; ++s) m.steps.push_back(le16(bytes, at + 16 + 2 * s));
      const uint16_t end = le16(bytes, at + 16 + 2 * n);
      // After the steps comes an end step, 0x6800 when held or 0x7000 otherwise, ORed with the low
      // 11 bits of 2n+3, then a zero word; e.g. 3 steps, not held, gives 0x7009.
      const uint16_t wantEnd = static_cast<uint16_t>((whileHeld ? 0x6800 : 0x7000) | ((2 * n + 3) & 0x7FF));
      if (end != wantEnd || le16(bytes, at + 18 + 2 * n) != 0) {
        error = "key " + std::to_string(i) + ": macro end step at " + std::to_string(at);
        return std::nullopt;
      }
      key.macro = std::move(m);
    }
    out.keys[i] = std::move(key);
  }
  return out;
}

bool KeyboardFirmware::reload() {
  // Decodes into a fresh array and keeps it only if every layer succeeds, so one bad layer leaves
  // all layers as they were.
  std::array<std::optional<KeyLayer>, 4> fresh;
  for (size_t l = 0; l < 4; ++l) {
    const auto layer = flash_.bytes().subspan(l * layerSize, layerSize);
    // A fully erased layer counts as absent and stays nullopt.
    if (std::all_of(layer.begin(), layer.end(), [](uint8_t b) { return b == SimFlash::erasedValue; })) continue;
    std::string error;
    // Macros of layer l must lie inside that layer's own 0x400 bytes.
    fresh[l] = decodeLayer(l * layerSize, (l + 1) * layerSize, error);
    if (!fresh[l]) {
      errors_.push_back("reload refused: " + error);
      return false;
    }
  }
  layers_ = std::move(fresh);
  ++reloads_;
  return true;
}

std::optional<KeyLayer> KeyboardFirmware::keyLayer(size_t layer) const {
  // The VA-73 answers from the last reload; the ZA-9R decodes layer 0 from flash on each call,
  // with macros allowed up to 0x700, and the error text is discarded.
  if (family_ == Family::VA73) return layer < layers_.size() ? layers_[layer] : std::nullopt;
  if (layer != 0) return std::nullopt;
  std::string error;
  return decodeLayer(0, za9rTableEnd, error);
}

std::optional<std::array<uint32_t, keySlots>> KeyboardFirmware::colours() const {
  const auto block = flash_.bytes().subspan(colourAddress(), 256);
  // The 256-byte block needs marker at 0xFF and the checksum8 of its first 0xFE bytes at 0xFE.
  if (block[0xFF] != marker || block[0xFE] != checksum8(block.first(0xFE))) return std::nullopt;
  std::array<uint32_t, keySlots> out{};
  for (size_t i = 0; i < keySlots; ++i) {
    const uint16_t c = le16(block, 2 * i);
    // Each 16-bit word holds three 5-bit channels, red lowest, each shifted up by 3; e.g. 0x001F
    // gives red 0xF8, so 0xF80000.
    const uint32_t r = (c & 0x1Fu) << 3, g = ((c >> 5) & 0x1Fu) << 3, b = ((c >> 10) & 0x1Fu) << 3;
    out[i] = (r << 16) | (g << 8) | b;
  }
  return out;
}

std::vector<uint8_t> KeyboardFirmware::userSelectMode(uint8_t mode) {
  // Modes above 3 leave the state unchanged and return an empty report.
  if (mode > 3) return {};
  mode_ = mode;
  return deviceInfoReport();
}

std::vector<uint8_t> KeyboardFirmware::userSetLighting(const Lighting& lighting) {
  // A lighting change made at the keyboard returns the device-info report to push, as
  // userSelectMode does for a mode change.
  lighting_ = lighting;
  return deviceInfoReport();
}

}  // namespace hidsim::keyboards
