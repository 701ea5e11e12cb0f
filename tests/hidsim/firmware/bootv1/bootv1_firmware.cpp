/*
 * Simulates a boot loader that accepts only fixed-length frames and dispatches them in handle() by
 * command byte. Data reaches flash in two steps: writeFIFO stages pieces in a FIFO, and writeFlash
 * checks a 16-bit sum and commits the staged bytes. When options_.beginEnd is set, the expected
 * order is begin (erase every bank), commits, end (compare sizes and sums with the host's), then
 * app; otherwise a commit starting a bank erases that bank, and app needs no end. Every refusal is
 * appended to errors_, counters_ counts handled commands, and once app succeeds started_ silences
 * the loader until powerCycle.
 */
#include "tests/hidsim/firmware/bootv1/bootv1_firmware.h"

#include <algorithm>
#include <cstdio>

#include "driver/protocol_constants.h"
#include "tests/hidsim/firmware/checksums.h"

namespace hidsim::bootv1 {

namespace proto = tovi::driver::protocol;

namespace {

std::string hex(unsigned v, int digits) {
  char buf[16];
  // The width is given by digits, e.g. hex(5, 2) gives "0x05" and hex(0x1A2B, 4) gives "0x1A2B".
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

std::string hexBytes(std::span<const uint8_t> b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02x", x);
    s += buf;
  }
  return s;
}

uint16_t le16(std::span<const uint8_t> r, size_t at) { return static_cast<uint16_t>(r[at] | (r[at + 1] << 8)); }

void putLE16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The reply's first n bytes: the request from its frame byte on.
std::vector<uint8_t> echo(std::span<const uint8_t> r, size_t n) {
  std::vector<uint8_t> out(replyLength, 0);
  std::copy_n(r.begin() + 1, std::min(n, replyLength), out.begin());
  return out;
}

}  // namespace

// Starts from Options' defaults; MouseChip keeps them unchanged, and only the fields set per
// family differ.
Options Options::forFamily(Family family) {
  Options o;
  o.family = family;
  switch (family) {
    case Family::MouseChip: break;
    case Family::ReceiverChip: o.loaderID = 0x166FF01; break;
    case Family::Chip96:
      o.loaderID = 0x960001;
      o.flashSize = 0x8000;
      o.appSize = 0x7000;
      o.fifoSize = 128;
      o.beginEnd = false;
      break;
    case Family::Silent:
      o.loaderID = 0;
      o.beginEnd = false;
      break;
    case Family::Other: o.loaderID = 0x123401; break;
  }
  return o;
}

std::vector<uint8_t> identityBytes(Family family, uint32_t fwid, uint16_t fwVersion) {
  std::vector<uint8_t> b(6);
  for (int i = 0; i < 4; ++i) {
    // Silent stores the fwid most significant byte first and every other family least significant
    // first: fwid 0x11223344 gives 11 22 33 44 for Silent and 44 33 22 11 otherwise; the version
    // is always high byte first.
    const int shift = family == Family::Silent ? 24 - 8 * i : 8 * i;
    b[static_cast<size_t>(i)] = static_cast<uint8_t>(fwid >> shift);
  }
  b[4] = static_cast<uint8_t>(fwVersion >> 8);
  b[5] = static_cast<uint8_t>(fwVersion);
  return b;
}

std::vector<uint8_t> makeImage(Family family, uint32_t fwid, uint16_t fwVersion, size_t size, uint8_t seed) {
  std::vector<uint8_t> image(size);
  // Fills the image with a position-dependent pattern, e.g. with seed 0, byte 300 is (2100 + 1) &
  // 0xFF = 0x35; the identity bytes are written only when the image reaches past appIdentityAt.
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 7 + (i >> 8) + seed) & 0xFF);
  const auto id = identityBytes(family, fwid, fwVersion);
  if (size >= appIdentityAt + id.size()) std::copy(id.begin(), id.end(), image.begin() + appIdentityAt);
  return image;
}

BootV1Firmware::BootV1Firmware(Options options)
    : options_(options),
      flash_(options.flashSize, bankSize),
      fifo_(options.fifoSize, 0xFF),
      staged_(options.fifoSize, false) {
  // A ReceiverChip starts with a saved block already present, filled with 0xA0 ^ i (e.g. byte 3 is
  // 0xA3), and only when that range fits in the flash.
  if (options_.family == Family::ReceiverChip && flash_.inRange(savedBlockAt, savedBlockSize)) {
    std::vector<uint8_t> block(savedBlockSize);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0xA0 ^ i);
    flash_.load(savedBlockAt, block);
  }
}

std::pair<uint32_t, uint16_t> BootV1Firmware::applicationIdentity() const {
  const auto b = flash_.read(appIdentityAt, 6);
  // Gives {0, 0} when the flash has fewer than 6 bytes to return at appIdentityAt.
  if (b.size() < 6) return {0, 0};
  uint32_t fwid = 0;
  for (int i = 0; i < 4; ++i) {
    const int shift = options_.family == Family::Silent ? 24 - 8 * i : 8 * i;
    fwid |= static_cast<uint32_t>(b[static_cast<size_t>(i)]) << shift;
  }
  return {fwid, static_cast<uint16_t>((b[4] << 8) | b[5])};
}

void BootV1Firmware::powerCycle() {
  // Clears the FIFO, the staging flags and the upgrade state; the flash contents survive.
  std::fill(fifo_.begin(), fifo_.end(), 0xFF);
  std::fill(staged_.begin(), staged_.end(), false);
  begun_ = ended_ = started_ = false;
}

void BootV1Firmware::refuse(std::span<const uint8_t> r, const std::string& why) {
  errors_.push_back("command " + hex(r[2], 2) + " refused: " + why + " [" + hexBytes(r) + "]");
}

bool BootV1Firmware::zeroFrom(std::span<const uint8_t> r, size_t from, const char* what) {
  for (size_t i = from; i < r.size(); ++i) {
    if (r[i] != 0) {
      refuse(r, "byte " + std::to_string(i) + " is " + hex(r[i], 2) + ", must be 0 (" + what + ")");
      return false;
    }
  }
  return true;
}

std::optional<Reply> BootV1Firmware::handle(std::span<const uint8_t> r) {
  if (started_) return std::nullopt;  // the application runs; the loader is gone
  // The report ID must be 0 and byte 1 the frame byte; anything else is logged as not a loader
  // frame and gets no answer.
  if (r.size() != requestLength || r[0] != 0 || r[1] != frame) {
    errors_.push_back("output report of " + std::to_string(r.size()) + " bytes that is not a loader frame [" +
                      hexBytes(r) + "]");
    return std::nullopt;
  }
  switch (r[2]) {
    case WriteFlash: return writeFlash(r);
    case WriteFIFO: return writeFIFO(r);
    case ReadFlash: return readFlash(r);
    case Begin: return begin(r);
    case End: return end(r);
    case App: return app(r);
    case DeviceInfo: return deviceInfo(r);
    default: refuse(r, "not a command of this loader"); return std::nullopt;
  }
}

std::optional<Reply> BootV1Firmware::deviceInfo(std::span<const uint8_t> r) {
  ++counters_.identities;
  // Counted even when the Silent family leaves it unanswered.
  if (options_.family == Family::Silent) return std::nullopt;  // this chip never answers it
  if (!zeroFrom(r, 3, "unused")) return std::nullopt;
  auto out = echo(r, 2);
  // Bytes 2 to 5 carry the loaderID least significant first, e.g. 0x166FF01 gives 01 FF 66 01;
  // bytes 6 and 7 carry the version high byte first.
  for (int i = 0; i < 4; ++i) out[2 + static_cast<size_t>(i)] = static_cast<uint8_t>(options_.loaderID >> (8 * i));
  out[6] = static_cast<uint8_t>(options_.loaderVersion >> 8);
  out[7] = static_cast<uint8_t>(options_.loaderVersion);
  return Reply{out};
}

std::optional<Reply> BootV1Firmware::writeFIFO(std::span<const uint8_t> r) {
  const size_t offset = r[3];
  const size_t len = r[4];
  // The piece length sits in byte 4 and must be 1..fifoPieceMax; the offset sits in byte 3.
  if (len == 0 || len > fifoPieceMax) {
    refuse(r, "FIFO piece of " + std::to_string(len) + " bytes");
    return std::nullopt;
  }
  // The piece must end inside the FIFO, e.g. offset 120 and length 16 with a 128-byte FIFO gives
  // 136 and is refused.
  if (offset + len > options_.fifoSize) {
    refuse(r, "FIFO overflow: offset " + std::to_string(offset) + " + " + std::to_string(len) + " > " +
                  std::to_string(options_.fifoSize));
    return std::nullopt;
  }
  if (!zeroFrom(r, 5 + len, "after the piece")) return std::nullopt;
  ++counters_.fifoWrites;
  // Staged flags mark which FIFO bytes hold fresh data; writeFlash commits only a fully staged
  // prefix.
  for (size_t i = 0; i < len; ++i) {
    fifo_[offset + i] = r[5 + i];
    staged_[offset + i] = true;
  }
  return Reply{echo(r, 4)};
}

std::optional<Reply> BootV1Firmware::writeFlash(std::span<const uint8_t> r) {
  constexpr int status = 5;
  // Reply byte 5 is the status: it stays 0 on every refusal and is set to 1 only after the bytes
  // are programmed.
  Reply reply{echo(r, 5), status};
  const size_t addr = le16(r, 3);
  // A length byte of 0 stands for 256.
  const size_t len = r[5] == 0 ? 256 : r[5];
  const uint16_t sum = le16(r, 7);
  // Every refusal also clears the staging flags, so the host must stage the data again before
  // retrying.
  auto fail = [&](const std::string& why) {
    refuse(r, why);
    std::fill(staged_.begin(), staged_.end(), false);
    return reply;
  };
  if (!zeroFrom(r, 9, "unused")) return fail("stray bytes");
  if (r[6] != proto::kWriteGuard) return fail("guard byte " + hex(r[6], 2));
  if (len > options_.fifoSize) return fail("commit of " + std::to_string(len) + " bytes from a smaller FIFO");
  if (len % 2 != 0) return fail("odd commit length " + std::to_string(len));
  if (!std::all_of(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(len), [](bool b) { return b; }))
    return fail("commit of FIFO bytes that were not staged");
  const std::span<const uint8_t> data(fifo_.data(), len);
  if (sum16(data) != sum) return fail("sum " + hex(sum, 4) + ", the data sums to " + hex(sum16(data), 4));
  if (!flash_.inRange(addr, len)) return fail("address " + hex(static_cast<unsigned>(addr), 4) + " outside the flash");
  if (options_.beginEnd && !begun_) return fail("write outside a begun upgrade");
  // Without begin/end, a commit starting at a bank boundary erases that bank first; with
  // begin/end, begin has already erased every bank.
  if (!options_.beginEnd && addr % bankSize == 0) {
    if (auto e = flash_.eraseBank(addr / bankSize); !e.empty()) return fail(e);
  }
  std::vector<uint8_t> bytes(data.begin(), data.end());
  // Flash addresses below ownHead.size() keep the loader's own bytes: any part of the commit that
  // falls there is overwritten from ownHead before programming.
  for (size_t i = 0; i < options_.ownHead.size(); ++i)
    if (i >= addr && i < addr + len) bytes[i - addr] = options_.ownHead[i];
  if (auto e = flash_.program(addr, bytes); !e.empty()) return fail(e);
  ++counters_.commits;
  // A later commit cancels an accepted end, so app needs a fresh end.
  ended_ = false;
  std::fill(staged_.begin(), staged_.end(), false);
  reply.bytes[status] = 1;
  return reply;
}

std::optional<Reply> BootV1Firmware::readFlash(std::span<const uint8_t> r) {
  const size_t addr = le16(r, 3);
  const size_t len = r[5];
  if (!zeroFrom(r, 6, "unused")) return std::nullopt;
  if (len == 0 || len > readPieceMax) {
    refuse(r, "read of " + std::to_string(len) + " bytes");
    return std::nullopt;
  }
  if (!flash_.inRange(addr, len)) {
    refuse(r, "read outside the flash");
    return std::nullopt;
  }
  ++counters_.reads;
  // With echoReadAddress the reply echoes the command and both address bytes; otherwise only the
  // frame and command bytes are echoed.
  auto out = echo(r, options_.echoReadAddress ? 4 : 2);
  const auto bytes = flash_.read(addr, std::min(readPieceMax, flash_.size() - addr));
  std::copy(bytes.begin(), bytes.end(), out.begin() + 4);
  return Reply{out};
}

std::optional<Reply> BootV1Firmware::begin(std::span<const uint8_t> r) {
  constexpr int status = 5;
  if (!options_.beginEnd) {
    refuse(r, "this loader has no begin command");
    return std::nullopt;
  }
  Reply reply{echo(r, 4), status};
  // Unlike refusals that return no answer, refusals from here on still answer, with status byte 5
  // left at 0.
  if (!zeroFrom(r, 5, "unused")) return reply;
  if (r[3] != proto::kEraseGuard[0] || r[4] != proto::kEraseGuard[1]) {
    refuse(r, "guard bytes " + hexBytes(r.subspan(3, 2)));
    return reply;
  }
  // Erase results are ignored, and every bank is erased before begun_ is set.
  for (size_t bank = 0; bank < flash_.bankCount(); ++bank) (void)flash_.eraseBank(bank);
  ++counters_.begins;
  begun_ = true;
  ended_ = false;
  reply.bytes[status] = 1;
  return reply;
}

std::optional<Reply> BootV1Firmware::end(std::span<const uint8_t> r) {
  if (!options_.beginEnd) {
    refuse(r, "this loader has no end command");
    return std::nullopt;
  }
  if (!zeroFrom(r, 11, "unused")) return std::nullopt;
  // A pending disturbance clears bit 0 of one flash byte before the sums are taken, so the host's
  // sums can no longer match.
  if (disturb_) {
    const auto b = flash_.read(*disturb_, 1);
    if (!b.empty()) (void)flash_.program(*disturb_, std::vector<uint8_t>{static_cast<uint8_t>(b[0] & 0xFE)});
    disturb_.reset();
  }
  // appSum covers the first appSize bytes, cut to the flash size, and flashSum covers the whole
  // flash.
  const auto appSum = sum16(flash_.bytes().first(std::min(options_.appSize, flash_.size())));
  const auto flashSum = sum16(flash_.bytes());
  // The reply carries the loader's own view; the host sees a difference as a refusal.
  std::vector<uint8_t> out = echo(r, 2);
  // Reply bytes 2 to 9 hold appSize, flashSize, appSum and flashSum, each little-endian; the host
  // sends the same eight values in request bytes 3 to 10.
  putLE16(out, 2, static_cast<uint16_t>(options_.appSize));
  putLE16(out, 4, static_cast<uint16_t>(options_.flashSize));
  putLE16(out, 6, appSum);
  putLE16(out, 8, flashSum);
  ++counters_.ends;
  if (!begun_) {
    refuse(r, "end without begin");
    // Without begin, the eight bytes are zeroed in the reply.
    std::fill(out.begin() + 2, out.begin() + 10, 0);
    return Reply{out};
  }
  if (!std::equal(out.begin() + 2, out.begin() + 10, r.begin() + 3)) {
    refuse(r, "the host's sizes and sums " + hexBytes(r.subspan(3, 8)) + " differ from the flash's " +
                  hexBytes(std::span(out).subspan(2, 8)));
    return Reply{out};
  }
  // Only a full match sets ended_, which app requires when begin/end is in use.
  ended_ = true;
  return Reply{out};
}

std::optional<Reply> BootV1Firmware::app(std::span<const uint8_t> r) {
  constexpr int status = 2;
  Reply reply{echo(r, 2), status};
  if (!zeroFrom(r, 5, "unused")) return reply;
  if (r[3] != proto::kEraseGuard[0] || r[4] != proto::kEraseGuard[1]) {
    refuse(r, "guard bytes " + hexBytes(r.subspan(3, 2)));
    return reply;
  }
  if (options_.beginEnd && !ended_) {
    refuse(r, "start without an accepted end");
    return reply;
  }
  ++counters_.starts;
  reply.bytes[status] = 1;
  // Once started, handle() ignores every later frame until powerCycle; the upgrade flags are reset
  // for that next session.
  started_ = true;
  begun_ = ended_ = false;
  return reply;
}

}  // namespace hidsim::bootv1
