/*
 * Simulates the wired mouse's firmware as pure logic. handle checks the report's length and ID and
 * dispatches on byte 1. Each handler refuses malformed input by recording an error and answering
 * with status 0 or no reply. Flash writes take two steps: FIFO pieces fill fifo_ and mark staged_,
 * then a flash write commits the first length bytes after a 16-bit sum check. The key image and
 * configuration block in flash take effect only at reload. settings_ holds the live mode, DPI,
 * lighting and advanced values that stateReport encodes, and after a boot command every report is
 * ignored.
 */
#include "tests/hidsim/firmware/mouse_game/mouse_game_firmware.h"

#include <algorithm>
#include <cstdio>

#include "driver/protocol_constants.h"
#include "tests/hidsim/firmware/checksums.h"

namespace hidsim::mouse_game {

namespace proto = tovi::driver::protocol;

namespace {

// Masked to a byte so the text is always two hex digits; hexWord does the same for 16 bits.
std::string hexByte(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
  return buf;
}

std::string hexWord(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", v & 0xFFFFu);
  return buf;
}

// Lower-case pairs with no separators, appended to error texts so the whole refused report is
// visible.
std::string hexBytes(std::span<const uint8_t> b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02x", x);
    s += buf;
  }
  return s;
}

const char* commandName(uint8_t code) {
  switch (code) {
    case WriteFlash: return "flash write";
    case WriteFIFO: return "FIFO write";
    case ReadFlash: return "flash read";
    case EraseFlash: return "erase";
    case Boot: return "boot";
    case Reset: return "reset";
    case DeviceInfo: return "device information";
    case ModelInfo: return "model information";
    case DPIInfo: return "DPI information";
    case DPITable: return "DPI table";
    default: return "unknown command";
  }
}

// Little-endian word at at and at + 1; handlers call it only after handle checked the 32-byte
// length.
uint16_t le16(std::span<const uint8_t> r, size_t at) { return static_cast<uint16_t>(r[at] | (r[at + 1] << 8)); }

void putLE16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Copies the first count bytes into a zero-filled 32-byte reply, so the rest of the reply stays 0.
std::vector<uint8_t> echo(std::span<const uint8_t> r, size_t count) {
  std::vector<uint8_t> out(reportLength, 0);
  std::copy_n(r.begin(), std::min(count, r.size()), out.begin());
  return out;
}

// Writes each key as a little-endian word from the layer's base, then the layer number, then an
// 8-bit checksum of the bytes before the checksum offset. The number is set first, so the sum
// covers it whenever it lies in that range.
void buildLayer(std::vector<uint8_t>& image, size_t layer, const std::array<uint16_t, keySlotCount>& keys) {
  const size_t base = layer * layerSize;
  for (size_t k = 0; k < keySlotCount; ++k) {
    image[base + 2 * k] = static_cast<uint8_t>(keys[k]);
    image[base + 2 * k + 1] = static_cast<uint8_t>(keys[k] >> 8);
  }
  image[base + layerNumberOffset] = static_cast<uint8_t>(layer);
  image[base + layerChecksumOffset] =
      checksum8(std::span<const uint8_t>(image).subspan(base, layerChecksumOffset));
}

}  // namespace

// ---------------------------------------------------------------- factory content

Settings Options::defaultSettings() {
  Settings s;
  s.mode = 0;
  for (auto& m : s.modes) m = {2, 3, 3};
  // 1200, 2400, 3200, 4800, 6400, 12000 DPI on the default sensor range; two slots unused.
  s.dpiValues = {5, 11, 15, 23, 31, 59, 0xFF, 0xFF};
  s.lighting = {4, 0, 5, 3, 0};
  s.advanced = {2, 5, 2, 5, 1, false, false, true, true};
  return s;
}

std::vector<uint8_t> Options::defaultKeyImage() {
  // Starts as all 0xFF, so any byte no layer writes stays 0xFF. Every layer gets the same key
  // table.
  std::vector<uint8_t> image(keyImageSize, 0xFF);
  const std::array<uint16_t, keySlotCount> keys = {0x4181, 0x4182, 0x4184, 0x4188, 0x4190, 0xFFFF,
                                                   0xFFFF, 0x4802, 0x4201, 0x42FF, 0xFFFF, 0xFFFF};
  for (size_t l = 0; l < layerCount; ++l) buildLayer(image, l, keys);
  return image;
}

std::vector<uint8_t> Options::defaultConfig() {
  std::array<uint8_t, configSize> b{};
  // Fills every byte with a varying pattern, e.g. byte 0 is 0xA0 and byte 1 is 0xA7. The named
  // fields below overwrite theirs, and sealConfigBlock overwrites the last two.
  for (size_t i = 0; i < configSize; ++i) b[i] = static_cast<uint8_t>(0xA0 ^ (i * 7));
  b[2] = 3;   // snipe up: 800 DPI
  b[3] = 1;   // snipe down: 400 DPI
  b[4] = 10;  // firing speed
  const Rgb dpiColors[8] = {{0xFF, 0, 0},    {0, 0xFF, 0},    {0, 0, 0xFF},    {0xFF, 0, 0xFF},
                            {0xFF, 0xFF, 0}, {0, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, {0xFF, 0x80, 0}};
  const Rgb lightColors[4] = {{0xFF, 0, 0}, {0, 0xFF, 0}, {0, 0, 0xFF}, {0xFF, 0xFF, 0xFF}};
  // Colours sit at an 8-byte stride from 0x14 and from 0x54, matching ConfigBlock::dpiColor and
  // lightingColor.
  for (size_t i = 0; i < 8; ++i) std::copy(dpiColors[i].begin(), dpiColors[i].end(), b.begin() + 0x14 + 8 * i);
  for (size_t i = 0; i < 4; ++i) std::copy(lightColors[i].begin(), lightColors[i].end(), b.begin() + 0x54 + 8 * i);
  // Sealed last, because the checksum must cover the colour bytes written above.
  sealConfigBlock(b);
  return {b.begin(), b.end()};
}

// ---------------------------------------------------------------- life cycle

MouseGameFirmware::MouseGameFirmware(Options options) : options_(std::move(options)) {
  // Only empty images are replaced by defaults; a wrong-sized image is kept, and restoreFactory
  // reports it.
  if (options_.factoryKeyImage.empty()) options_.factoryKeyImage = Options::defaultKeyImage();
  if (options_.factoryConfig.empty()) options_.factoryConfig = Options::defaultConfig();
  restoreFactory();
}

// Clears the FIFO and every staged mark, so a piece written before a reset cannot be committed
// after it. The size checks below only record errors, and the images are loaded as given.
void MouseGameFirmware::restoreFactory() {
  settings_ = options_.factory;
  fifo_.fill(0);
  staged_.fill(false);
  if (options_.factoryKeyImage.size() != keyImageSize)
    errors_.push_back("factory key image of " + std::to_string(options_.factoryKeyImage.size()) + " bytes");
  if (options_.factoryConfig.size() != configSize)
    errors_.push_back("factory configuration block of " + std::to_string(options_.factoryConfig.size()) + " bytes");
  if (options_.dpiTable.type == 1 && options_.dpiTable.steps.size() > 10)
    errors_.push_back("type-1 DPI table of " + std::to_string(options_.dpiTable.steps.size()) + " steps (10 fit)");
  std::vector<uint8_t> erased(bankSize, SimFlash::erasedValue);
  // Steps by bankSize from keyImageAddress up to the end of the configuration block, so every bank
  // touched by either area is set to the erased value before the factory images go in.
  for (size_t a = keyImageAddress; a < configAddress + configSize; a += bankSize) flash_.load(a, erased);
  flash_.load(keyImageAddress, options_.factoryKeyImage);
  flash_.load(configAddress, options_.factoryConfig);
  // A failed reload leaves keyLayers_, config_ and reloads_ as they were.
  if (!reload()) errors_.push_back("the factory image does not load");
}

// All or nothing: any fatal key-image error or a bad configuration block refuses the whole reload.
// Macro errors are only recorded, and their layers are still taken.
bool MouseGameFirmware::reload() {
  const auto image = flash_.read(keyImageAddress, keyImageSize);
  const auto block = flash_.read(configAddress, configSize);
  KeyImageDecode keys = decodeKeyImage(image);
  std::vector<std::string> fatal = std::move(keys.fatal);
  if (std::string e = checkConfigBlock(block); !e.empty()) fatal.push_back(std::move(e));
  if (!fatal.empty()) {
    for (auto& e : fatal) errors_.push_back("reload refused: " + e);
    return false;
  }
  for (auto& e : keys.macroErrors) errors_.push_back("reload: " + e);
  keyLayers_ = std::move(keys.layers);
  std::copy(block.begin(), block.end(), config_.bytes.begin());
  ++reloads_;
  return true;
}

// None for a mode or index out of range, or for a layer the last reload left absent.
std::optional<KeyFunction> MouseGameFirmware::keyFunction(size_t mode, size_t index) const {
  if (mode >= layerCount || index >= keySlotCount || !keyLayers_[mode]) return std::nullopt;
  return keyLayers_[mode]->keys[index];
}

// ---------------------------------------------------------------- dispatch

void MouseGameFirmware::refuse(std::span<const uint8_t> r, const std::string& why) {
  // A report too short to carry byte 1 is logged under code 0.
  const uint8_t code = r.size() > 1 ? r[1] : 0;
  errors_.push_back(std::string(commandName(code)) + " (" + hexByte(code) + "): " + why + " [" + hexBytes(r) + "]");
}

// Checks bytes from from up to to, clipped to the report's size, and refuses at the first non-zero
// one. For example, zeroFrom(r, 8, 32, ...) with r[9] == 1 records "byte 9 is 0x01".
bool MouseGameFirmware::zeroFrom(std::span<const uint8_t> r, size_t from, size_t to, const char* what) {
  for (size_t i = from; i < to && i < r.size(); ++i) {
    if (r[i] != 0) {
      refuse(r, "byte " + std::to_string(i) + " is " + hexByte(r[i]) + ", must be 0 (" + what + ")");
      return false;
    }
  }
  return true;
}

std::optional<Reply> MouseGameFirmware::handle(std::span<const uint8_t> r) {
  // After a boot command every report is dropped here with no error and no reply.
  if (inBootLoader_) return std::nullopt;  // gone from the bus
  // The handlers index up to byte 31 without checks, so length and ID are tested before dispatch.
  if (r.size() != reportLength) {
    errors_.push_back("output report of " + std::to_string(r.size()) + " bytes, expected 32 [" + hexBytes(r) + "]");
    return std::nullopt;
  }
  if (r[0] != reportID) {
    errors_.push_back("output report with ID " + hexByte(r[0]) + ", expected 0x0E [" + hexBytes(r) + "]");
    return std::nullopt;
  }
  switch (r[1]) {
    case WriteFlash: return writeFlash(r);
    case WriteFIFO: return writeFIFO(r);
    case ReadFlash: return readFlash(r);
    case EraseFlash: return eraseFlash(r);
    case Boot: return boot(r);
    case Reset: return reset(r);
    case DeviceInfo: return deviceInfo(r);
    case ModelInfo: return modelInfo(r);
    case DPIInfo: return dpiInfo(r);
    case DPITable: return dpiTableReply(r);
    default: refuse(r, "not a command of this mouse"); return std::nullopt;
  }
}

// ---------------------------------------------------------------- flash commands

std::optional<Reply> MouseGameFirmware::writeFIFO(std::span<const uint8_t> r) {
  // Byte 2 is the FIFO offset, byte 3 the piece length, and the data starts at byte 4.
  const size_t offset = r[2];
  const size_t length = r[3];
  // 4 header bytes plus 28 data bytes fill the 32-byte report.
  if (length > fifoPieceMax) {
    refuse(r, "piece of " + std::to_string(length) + " bytes, at most 28 fit a report");
    return std::nullopt;
  }
  // For example, offset 240 with length 20 ends at 260, past the 256-byte FIFO, and is refused.
  if (offset + length > fifoSize) {
    refuse(r, "piece at " + std::to_string(offset) + " of " + std::to_string(length) +
                  " bytes overflows the 256-byte FIFO");
    return std::nullopt;
  }
  if (!zeroFrom(r, 4 + length, reportLength, "after the piece")) return std::nullopt;
  // Rewriting bytes already staged is allowed; the later value wins and the mark stays set.
  for (size_t i = 0; i < length; ++i) {
    fifo_[offset + i] = r[4 + i];
    staged_[offset + i] = true;
  }
  return Reply{echo(r, reportLength), -1};
}

std::optional<Reply> MouseGameFirmware::writeFlash(std::span<const uint8_t> r) {
  // The status byte is cleared first, so every refusal path below returns status 0 and only a full
  // commit sets 1.
  constexpr int status = 5;
  Reply reply{echo(r, reportLength), status};
  reply.bytes[status] = 0;
  const size_t address = le16(r, 2);
  // A single byte cannot hold 256, so 0 in byte 4 stands for the whole FIFO.
  const size_t length = r[4] == 0 ? fifoSize : r[4];
  const uint16_t sum = le16(r, 6);
  auto fail = [&](const std::string& why) {
    refuse(r, why);
    return reply;
  };
  if (!zeroFrom(r, 8, reportLength, "unused")) return reply;
  if (r[5] != proto::kWriteGuard) return fail("guard byte " + hexByte(r[5]));
  if (length % 2 != 0) return fail("odd length " + std::to_string(length) + " (the sum is over 16-bit words)");
  // Every byte from 0 to length - 1 must be staged since the last commit, so a commit always
  // starts at FIFO offset 0. For example, with pieces 0-27 and 28-55 staged, length 60 is refused
  // at FIFO byte 56.
  const auto unstaged = std::find(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(length), false);
  if (unstaged != staged_.begin() + static_cast<std::ptrdiff_t>(length))
    return fail("FIFO byte " + std::to_string(unstaged - staged_.begin()) + " was not written since the last commit");
  const std::span<const uint8_t> data(fifo_.data(), length);
  if (const uint16_t expected = sum16(data); expected != sum)
    return fail("sum " + hexWord(sum) + ", the staged data sums to " + hexWord(expected));
  // A program error from the flash becomes the refusal text. staged_ is kept on every failure, so
  // the host can retry the commit without restaging.
  if (std::string e = flash_.program(address, data); !e.empty()) return fail(e);
  staged_.fill(false);
  reply.bytes[status] = 1;
  return reply;
}

std::optional<Reply> MouseGameFirmware::readFlash(std::span<const uint8_t> r) {
  const size_t address = le16(r, 2);
  // readPieceMax bounds a read because 5 echoed bytes plus the data must fit 32.
  const size_t length = r[4];
  if (!zeroFrom(r, 5, reportLength, "unused")) return std::nullopt;
  if (length > readPieceMax) {
    refuse(r, "read of " + std::to_string(length) + " bytes, at most 27 fit a reply");
    return std::nullopt;
  }
  // Only the requested length must lie inside the flash, but the reply carries up to readPieceMax
  // bytes from the address, clipped at the end of the flash. For example, a 4-byte read returns 27
  // bytes when that many remain.
  if (!flash_.inRange(address, length)) {
    refuse(r, "read past the end of the flash");
    return std::nullopt;
  }
  Reply reply{echo(r, 5), -1};
  const size_t available = std::min(readPieceMax, flash_.size() - address);
  const auto bytes = flash_.read(address, available);
  std::copy(bytes.begin(), bytes.end(), reply.bytes.begin() + 5);
  return reply;
}

std::optional<Reply> MouseGameFirmware::eraseFlash(std::span<const uint8_t> r) {
  constexpr int status = 4;
  Reply reply{echo(r, reportLength), status};
  reply.bytes[status] = 0;
  // Byte 3 must be the bitwise complement of the bank in byte 2 (bank 1 needs 0xFE), and the guard
  // follows in bytes 4 and 5.
  const uint8_t bank = r[2];
  if (!zeroFrom(r, 6, reportLength, "unused")) return reply;
  if (r[3] != static_cast<uint8_t>(~bank)) {
    refuse(r, "bank " + std::to_string(bank) + " with complement " + hexByte(r[3]));
    return reply;
  }
  if (r[4] != proto::kEraseGuard[0] || r[5] != proto::kEraseGuard[1]) {
    refuse(r, "guard bytes " + hexByte(r[4]) + " " + hexByte(r[5]));
    return reply;
  }
  // eraseBank's refusal text, such as for a bank it does not have, is passed on with status 0.
  if (std::string e = flash_.eraseBank(bank); !e.empty()) {
    refuse(r, e);
    return reply;
  }
  reply.bytes[status] = 1;
  return reply;
}

// ---------------------------------------------------------------- boot and reset

std::optional<Reply> MouseGameFirmware::boot(std::span<const uint8_t> r) {
  constexpr int status = 2;
  // Only the ID and code are echoed, and byte 2 stays 0 until every check passes.
  Reply reply{echo(r, 2), status};
  if (!zeroFrom(r, 6, reportLength, "unused")) return reply;
  if (!std::equal(proto::kBootGuard.begin(), proto::kBootGuard.end(), r.begin() + 2)) {
    refuse(r, "guard bytes " + hexBytes(r.subspan(2, 4)));
    return reply;
  }
  reply.bytes[status] = 1;
  // The reply is still returned after the switch; from the next report on, handle drops
  // everything.
  inBootLoader_ = true;
  return reply;
}

std::optional<Reply> MouseGameFirmware::reset(std::span<const uint8_t> r) {
  // The reset is never answered, even when refused.
  if (!zeroFrom(r, 4, reportLength, "unused")) return std::nullopt;
  if (r[2] != proto::kResetGuard[0] || r[3] != proto::kResetGuard[1]) {
    refuse(r, "guard bytes " + hexByte(r[2]) + " " + hexByte(r[3]));
    return std::nullopt;
  }
  // Counted before the factory restore, which also reloads the factory images and so raises
  // reloads_.
  ++resets_;
  restoreFactory();
  return std::nullopt;
}

// ---------------------------------------------------------------- state commands

std::vector<uint8_t> MouseGameFirmware::stateReport() const {
  // Each field is masked to its width, so out-of-range settings cannot spill into neighbouring
  // bits. In each mode byte, DPI level is bits 0-2, wireless rate bits 4-5 and USB rate bits 6-7.
  // For example, level 2 with rates 3 and 3 gives 0xF2. The device ID goes little-endian into
  // bytes 28-31.
  std::vector<uint8_t> b(reportLength, 0);
  b[0] = reportID;
  b[1] = DeviceInfo;
  b[2] = settings_.mode & 3;
  for (size_t i = 0; i < modeCount; ++i) {
    const ModeSettings& m = settings_.modes[i];
    b[4 + i] = static_cast<uint8_t>((m.dpiLevel & 7) | ((m.wlRate & 3) << 4) | ((m.usbRate & 3) << 6));
  }
  const Lighting& l = settings_.lighting;
  b[8] = static_cast<uint8_t>((l.effect & 0x1F) | ((l.direction & 1) << 5));
  b[10] = static_cast<uint8_t>((l.brightness & 7) | ((l.speed & 7) << 4));
  b[11] = l.color & 7;
  const Advanced& a = settings_.advanced;
  b[12] = static_cast<uint8_t>((a.wlPrimarySleep & 7) | ((a.wlDeepSleep & 7) << 4));
  b[13] = static_cast<uint8_t>((a.blePrimarySleep & 7) | ((a.bleDeepSleep & 7) << 4));
  b[14] = static_cast<uint8_t>((a.silentAltitude & 3) | (a.ultraLowDelay ? 0x10 : 0) | (a.ultraLowPower ? 0x20 : 0) |
                               (a.rippleControl ? 0x40 : 0) | (a.moveWakeUp ? 0x80 : 0));
  for (size_t i = 0; i < 4; ++i) b[28 + i] = static_cast<uint8_t>(options_.deviceID >> (8 * i));
  return b;
}

std::optional<Reply> MouseGameFirmware::deviceInfo(std::span<const uint8_t> r) {
  constexpr uint8_t modeBits = 0x03, select = 0x20, advanced = 0x40, reloadBit = 0x80;
  const uint8_t control = r[2];
  const uint8_t mask = r[3];
  if ((control & ~(modeBits | select | advanced | reloadBit)) != 0) {
    refuse(r, "control byte " + hexByte(control) + " has undefined bits");
    return std::nullopt;
  }
  // Bit i of the mask takes mode i's DPI level, bit 4+i its report rates.
  for (size_t i = 0; i < modeCount; ++i) {
    // For example, mask 0x11 allows every bit of byte 4, while mask 0x01 allows only bits 0-2, so
    // byte 4 = 0x32 under mask 0x01 is refused.
    uint8_t allowed = 0;
    if (mask & (1u << i)) allowed |= 0x07;
    if (mask & (0x10u << i)) allowed |= 0xF0;
    if ((r[4 + i] & ~allowed) != 0) {
      refuse(r, "byte " + std::to_string(4 + i) + " is " + hexByte(r[4 + i]) + " with update mask " + hexByte(mask));
      return std::nullopt;
    }
  }
  // A lighting write needs all three flag sets at once, and any partial set is refused. The flag
  // bits are never stored: effect takes bits 0-4 and direction bit 5 of byte 8, and brightness and
  // speed take bits 0-2 and 4-6 of byte 10.
  const bool f8 = (r[8] & 0xC0) == 0xC0, f10 = (r[10] & 0x88) == 0x88, f11 = (r[11] & 0x08) == 0x08;
  const bool anyLightingFlag = (r[8] & 0xC0) != 0 || (r[10] & 0x88) != 0 || (r[11] & 0x08) != 0;
  const bool writeLighting = f8 && f10 && f11;
  if (anyLightingFlag && !writeLighting) {
    refuse(r, "lighting write flags incomplete (bytes 8, 10, 11 need 0xC0, 0x88, 0x08)");
    return std::nullopt;
  }
  if (!writeLighting && !zeroFrom(r, 8, 12, "no lighting write")) return std::nullopt;
  if (writeLighting && (r[11] & 0xF0) != 0) {
    refuse(r, "byte 11 is " + hexByte(r[11]) + ", colour takes bits 0-2");
    return std::nullopt;
  }
  // Byte 9 must be zero whether or not lighting is written.
  if (!zeroFrom(r, 9, 10, "unused")) return std::nullopt;
  if (control & advanced) {
    // Bits 3 and 7 of bytes 12 and 13 and bits 2-3 of byte 14 carry no setting, so they must stay
    // clear.
    if ((r[12] & 0x88) != 0 || (r[13] & 0x88) != 0 || (r[14] & 0x0C) != 0) {
      refuse(r, "advanced settings use undefined bits");
      return std::nullopt;
    }
  } else if (!zeroFrom(r, 12, 15, "no advanced settings write")) {
    return std::nullopt;
  }
  if (!zeroFrom(r, 15, reportLength, "unused")) return std::nullopt;

  // Every check passed: the reload is the last that can refuse, and refuses all of it.
  if ((control & reloadBit) && !reload()) return std::nullopt;
  // Applied only after the reload succeeded. The reload replaces key layers and configuration, not
  // settings_, so it does not undo the writes below.
  if (control & select) settings_.mode = control & modeBits;
  if (control & advanced) {
    Advanced& a = settings_.advanced;
    a.wlPrimarySleep = r[12] & 7;
    a.wlDeepSleep = (r[12] >> 4) & 7;
    a.blePrimarySleep = r[13] & 7;
    a.bleDeepSleep = (r[13] >> 4) & 7;
    a.silentAltitude = r[14] & 3;
    a.ultraLowDelay = (r[14] & 0x10) != 0;
    a.ultraLowPower = (r[14] & 0x20) != 0;
    a.rippleControl = (r[14] & 0x40) != 0;
    a.moveWakeUp = (r[14] & 0x80) != 0;
  }
  for (size_t i = 0; i < modeCount; ++i) {
    if (mask & (1u << i)) settings_.modes[i].dpiLevel = r[4 + i] & 7;
    if (mask & (0x10u << i)) {
      settings_.modes[i].wlRate = (r[4 + i] >> 4) & 3;
      settings_.modes[i].usbRate = (r[4 + i] >> 6) & 3;
    }
  }
  if (writeLighting) {
    Lighting& l = settings_.lighting;
    l.effect = r[8] & 0x1F;
    l.direction = (r[8] >> 5) & 1;
    l.brightness = r[10] & 7;
    l.speed = (r[10] >> 4) & 7;
    l.color = r[11] & 7;
  }
  // The answer is the full state after every change, not an echo of the request.
  return Reply{stateReport(), -1};
}

std::optional<Reply> MouseGameFirmware::modelInfo(std::span<const uint8_t> r) {
  if (!zeroFrom(r, 2, reportLength, "no parameters")) return std::nullopt;
  Reply reply{echo(r, 2), -1};
  // FWID and version are written big-endian at bytes 14-19, unlike the little-endian device ID in
  // the state report.
  for (size_t i = 0; i < 4; ++i) reply.bytes[14 + i] = static_cast<uint8_t>(options_.fwid >> (24 - 8 * i));
  reply.bytes[18] = static_cast<uint8_t>(options_.fwVersion >> 8);
  reply.bytes[19] = static_cast<uint8_t>(options_.fwVersion);
  return reply;
}

std::optional<Reply> MouseGameFirmware::dpiInfo(std::span<const uint8_t> r) {
  const uint8_t control = r[2];
  // 0x80 stores the values from byte 3 on and needs bytes 11 and up to be zero, while 0 only
  // reads. Both answer with the sensor ID at byte 2, the current values from byte 3 and the table
  // type at byte 11.
  if (control == 0x80) {
    if (!zeroFrom(r, 11, reportLength, "unused")) return std::nullopt;
    std::copy_n(r.begin() + 3, dpiSlotCount, settings_.dpiValues.begin());
  } else if (control == 0) {
    if (!zeroFrom(r, 3, reportLength, "read carries no values")) return std::nullopt;
  } else {
    refuse(r, "control byte " + hexByte(control) + " (0 reads, 0x80 writes)");
    return std::nullopt;
  }
  Reply reply{echo(r, 2), -1};
  reply.bytes[2] = options_.sensorID;
  std::copy(settings_.dpiValues.begin(), settings_.dpiValues.end(), reply.bytes.begin() + 3);
  reply.bytes[11] = options_.dpiTable.type;
  return reply;
}

std::optional<Reply> MouseGameFirmware::dpiTableReply(std::span<const uint8_t> r) {
  if (!zeroFrom(r, 2, reportLength, "no parameters")) return std::nullopt;
  Reply reply{echo(r, 2), -1};
  const DpiTable& t = options_.dpiTable;
  // Type 1 packs each step as a little-endian DPI word and a value byte, 3 bytes per step from
  // byte 2, so ten steps end at byte 31 and later ones are dropped. Any other type than 1 or 2
  // answers with only the ID and code.
  if (t.type == 1) {
    for (size_t i = 0; i < t.steps.size() && i < 10; ++i) {
      putLE16(reply.bytes, 2 + 3 * i, t.steps[i].dpi);
      reply.bytes[4 + 3 * i] = t.steps[i].value;
    }
  } else if (t.type == 2) {
    putLE16(reply.bytes, 2, t.step);
    putLE16(reply.bytes, 4, t.count);
    putLE16(reply.bytes, 6, t.lowest);
    reply.bytes[8] = t.firstValue;
    reply.bytes[9] = t.valueStep;
  }
  return reply;
}

// ---------------------------------------------------------------- the user at the device

std::vector<uint8_t> MouseGameFirmware::userSelectMode(uint8_t mode) {
  // An empty result means nothing to push: the mode is out of range or the mouse is in its boot
  // loader.
  if (mode >= modeCount || inBootLoader_) return {};
  settings_.mode = mode;
  return stateReport();
}

std::vector<uint8_t> MouseGameFirmware::userSelectDpiLevel(uint8_t level) {
  if (level >= dpiSlotCount || inBootLoader_) return {};
  // The level changes only the current mode's DPI level; mode is masked to 0-3 before indexing.
  settings_.modes[settings_.mode & 3].dpiLevel = level;
  return stateReport();
}

}  // namespace hidsim::mouse_game
