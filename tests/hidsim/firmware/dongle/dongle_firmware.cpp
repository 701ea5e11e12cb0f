/*
 * Simulates the receiver. handle() checks the 16-byte request's length and report ID, then routes
 * by code: 0x80-0xBF to the keyboard slot, 0x40-0x7F to the mouse slot, and everything else to the
 * receiver's own commands. A relayed request is lowered by its slot's raise, zero-padded to 32
 * bytes and passed to the paired Peripheral. The peripheral's reply has the radio identity cleared
 * from state blocks and its code raised again. Replies to own commands can be dropped on purpose
 * through lostReplies_. After an accepted boot command, handle() and relayPushed() answer nothing.
 */
#include "tests/hidsim/firmware/dongle/dongle_firmware.h"

#include <algorithm>
#include <cstdio>

#include "driver/protocol_constants.h"

namespace hidsim::dongle {

namespace proto = tovi::driver::protocol;

namespace {

std::string hexByte(unsigned v) {
  char buf[8];
  // The mask keeps a single byte, so "0xFF" plus the terminator always fits in buf.
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
  return buf;
}

std::string hexBytes(std::span<const uint8_t> b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) {
    // buf holds two hex digits plus the terminator.
    std::snprintf(buf, sizeof buf, "%02x", x);
    s += buf;
  }
  return s;
}

// The caller must pass at least 2 bytes; handle() has already checked the length before any use.
std::vector<uint8_t> echo2(std::span<const uint8_t> r) {
  std::vector<uint8_t> out(replyLength, 0);
  out[0] = r[0];
  out[1] = r[1];
  return out;
}

// The wired state block carries the radio identity in bytes 28-31; the radio does not.
constexpr uint8_t stateCode = 0x20;
// With replyLength 32, the last four bytes (28-31) are cleared.
constexpr size_t radioIdentityAt = 28;

}  // namespace

// ---------------------------------------------------------------- the mouse behind the radio

std::optional<Reply> MousePeripheral::handle(std::span<const uint8_t> wiredRequest) {
  // Copies the mouse firmware's reply into this namespace's Reply type, which has the same shape.
  auto r = firmware_.handle(wiredRequest);
  if (!r) return std::nullopt;
  return Reply{std::move(r->bytes), r->statusByte};
}

// A lowered code outside this list is refused in relay() before the radio is used.
bool MousePeripheral::takes(uint8_t code) const {
  switch (code) {
    case mouse_game::WriteFlash:
    case mouse_game::WriteFIFO:
    case mouse_game::ReadFlash:
    case mouse_game::EraseFlash:
    case mouse_game::Reset:
    case mouse_game::DeviceInfo:
    case mouse_game::ModelInfo:
    case mouse_game::DPIInfo:
    case mouse_game::DPITable: return true;
    default: return false;  // not the boot command: the radio does not carry it
  }
}

// ---------------------------------------------------------------- pairing

void DongleFirmware::pair(Slot slot, std::unique_ptr<Peripheral> peripheral, Link link) {
  // online is forced false, so the peripheral answers nothing until link(slot).online is set.
  Paired& p = slot == Slot::Mouse ? mouse_ : keyboard_;
  p.peripheral = std::move(peripheral);
  p.link = link;
  p.link.online = false;
}

// Resetting to Paired{} destroys the peripheral and zeroes the link and the relayed count.
void DongleFirmware::unpair(Slot slot) { (slot == Slot::Mouse ? mouse_ : keyboard_) = Paired{}; }

Peripheral* DongleFirmware::peripheral(Slot slot) {
  return (slot == Slot::Mouse ? mouse_ : keyboard_).peripheral.get();
}

// dynamic_cast gives nullptr for an empty slot or for another Peripheral type.
MousePeripheral* DongleFirmware::mouse() { return dynamic_cast<MousePeripheral*>(mouse_.peripheral.get()); }

std::vector<std::string> DongleFirmware::errors() const {
  std::vector<std::string> all = errors_;
  // The receiver's own lines come first, then the mouse's, then the keyboard's, each prefixed with
  // its slot.
  for (const Paired* p : {&mouse_, &keyboard_}) {
    if (!p->peripheral) continue;
    for (auto& e : p->peripheral->errors()) all.push_back((p == &mouse_ ? "mouse: " : "keyboard: ") + e);
  }
  return all;
}

// ---------------------------------------------------------------- reports

std::vector<uint8_t> DongleFirmware::statusReport() const {
  std::vector<uint8_t> b(replyLength, 0);
  b[0] = reportID;
  b[1] = Status;
  // An empty slot leaves its two bytes zero. Example: charging at 85% gives 0x80 | 0x55 = 0xD5.
  auto put = [&](size_t at, const Paired& p) {
    if (!p.peripheral) return;
    b[at] = static_cast<uint8_t>((p.link.charging ? 0x80 : 0) | (p.link.battery & 0x7F));
    // Bits 0-6 of the online byte carry the radio channel, which the host does not read.
    b[at + 1] = static_cast<uint8_t>((p.link.online ? 0x80 : 0) | 0x05);
  };
  // The mouse goes in bytes 8-9 and the keyboard in bytes 10-11.
  put(8, mouse_);
  put(10, keyboard_);
  return b;
}

std::vector<uint8_t> DongleFirmware::relayPushed(Slot slot, std::span<const uint8_t> wired) const {
  const Paired& p = slot == Slot::Mouse ? mouse_ : keyboard_;
  // Example: a mouse state report with code 0x20 goes out with code 0x60 and bytes 28-31 zeroed;
  // byte 0 is kept as the peripheral sent it.
  if (inBootLoader_ || !p.peripheral || !p.link.online || wired.size() != replyLength) return {};
  std::vector<uint8_t> out(wired.begin(), wired.end());
  const uint8_t raise = slot == Slot::Mouse ? mouseRaise : keyboardRaise;
  if (out[1] == stateCode) std::fill(out.begin() + radioIdentityAt, out.end(), 0);
  out[1] = static_cast<uint8_t>(out[1] + raise);
  return out;
}

// ---------------------------------------------------------------- dispatch

void DongleFirmware::refuse(std::span<const uint8_t> r, const std::string& why) {
  // Guarded so that a report shorter than two bytes still logs code 0x00.
  const uint8_t code = r.size() > 1 ? r[1] : 0;
  errors_.push_back("receiver command " + hexByte(code) + ": " + why + " [" + hexBytes(r) + "]");
}

bool DongleFirmware::zeroFrom(std::span<const uint8_t> r, size_t from, const char* what) {
  for (size_t i = from; i < r.size(); ++i) {
    if (r[i] != 0) {
      refuse(r, "byte " + std::to_string(i) + " is " + hexByte(r[i]) + ", must be 0 (" + what + ")");
      return false;
    }
  }
  return true;
}

std::optional<Reply> DongleFirmware::handle(std::span<const uint8_t> r) {
  if (inBootLoader_) return std::nullopt;
  if (r.size() != requestLength) {
    errors_.push_back("output report of " + std::to_string(r.size()) + " bytes, expected 16 [" + hexBytes(r) + "]");
    return std::nullopt;
  }
  if (r[0] != reportID) {
    errors_.push_back("output report with ID " + hexByte(r[0]) + ", expected 0x0E [" + hexBytes(r) + "]");
    return std::nullopt;
  }
  const uint8_t code = r[1];
  // Example: 0x52 goes to the mouse as wired 0x12, and 0x91 goes to the keyboard as 0x11;
  // 0x00-0x3F and 0xC0 and above fall to own().
  if (code >= keyboardRaise && code < keyboardRaise + 0x40) return relay(r, Slot::Keyboard, keyboardRaise);
  if (code >= mouseRaise && code < keyboardRaise) return relay(r, Slot::Mouse, mouseRaise);
  return own(r);
}

void DongleFirmware::loseReplies(uint8_t code, int count) {
  // A count of zero or less clears any loss still pending for that code.
  if (count > 0) lostReplies_[code] = count;
  else lostReplies_.erase(code);
}

std::optional<Reply> DongleFirmware::own(std::span<const uint8_t> r) {
  auto reply = answerOwn(r);
  // Only a real reply uses up the count; a refused command (no reply) does not. When the count
  // reaches zero, the entry is erased.
  if (auto lost = lostReplies_.find(r[1]); reply && lost != lostReplies_.end()) {
    if (--lost->second <= 0) lostReplies_.erase(lost);
    return std::nullopt;
  }
  return reply;
}

std::optional<Reply> DongleFirmware::answerOwn(std::span<const uint8_t> r) {
  switch (r[1]) {
    case Status:
      if (!zeroFrom(r, 2, "no parameters")) return std::nullopt;
      {
        Reply reply{statusReport(), -1};
        return reply;
      }
    case ModelInfo: {
      if (!zeroFrom(r, 2, "no parameters")) return std::nullopt;
      Reply reply{echo2(r), -1};
      // FWID is written big-endian at bytes 14-17 (0x00720027 becomes 00 72 00 27), and the
      // version big-endian at 18-19.
      for (size_t i = 0; i < 4; ++i) reply.bytes[14 + i] = static_cast<uint8_t>(options_.fwid >> (24 - 8 * i));
      reply.bytes[18] = static_cast<uint8_t>(options_.fwVersion >> 8);
      reply.bytes[19] = static_cast<uint8_t>(options_.fwVersion);
      return reply;
    }
    case MouseID:
      if (!zeroFrom(r, 2, "no parameters")) return std::nullopt;
      return identity(r, mouse_);
    case KeyboardID:
      if (!zeroFrom(r, 2, "no parameters")) return std::nullopt;
      // The parameter check and its error line still happen when the keyboard identity goes
      // unanswered.
      if (!options_.answerKeyboardID) return std::nullopt;
      return identity(r, keyboard_);
    case Boot: {
      // Status byte index 2; echo2 leaves it 0, so every refusal below still replies with status
      // 0.
      constexpr int status = 2;
      Reply reply{echo2(r), status};
      if (!zeroFrom(r, 6, "unused")) return reply;
      if (!std::equal(proto::kBootGuard.begin(), proto::kBootGuard.end(), r.begin() + 2)) {
        refuse(r, "guard bytes " + hexBytes(r.subspan(2, 4)));
        return reply;
      }
      reply.bytes[status] = 1;
      // From here on, handle() returns nothing and relayPushed() passes nothing on.
      inBootLoader_ = true;
      return reply;
    }
    default: refuse(r, "not a command of this receiver"); return std::nullopt;
  }
}

std::optional<Reply> DongleFirmware::identity(std::span<const uint8_t> r, const Paired& p) {
  Reply reply{echo2(r), -1};
  if (!p.peripheral) return reply;  // nothing paired: identity all zero
  const Link& l = p.link;
  // Device ID is written little-endian at bytes 2-5.
  for (size_t i = 0; i < 4; ++i) reply.bytes[2 + i] = static_cast<uint8_t>(l.deviceID >> (8 * i));
  // Bytes 6-7 carry the pairing slot, which the host does not read.
  reply.bytes[6] = 0x01;
  reply.bytes[7] = 0xA5;
  // FWID is split into 16-bit halves, each little-endian, upper half first: 0x00710243 becomes 71
  // 00 43 02. The version is big-endian at bytes 12-13.
  const uint16_t upper = static_cast<uint16_t>(l.fwid >> 16), lower = static_cast<uint16_t>(l.fwid);
  reply.bytes[8] = static_cast<uint8_t>(upper);
  reply.bytes[9] = static_cast<uint8_t>(upper >> 8);
  reply.bytes[10] = static_cast<uint8_t>(lower);
  reply.bytes[11] = static_cast<uint8_t>(lower >> 8);
  reply.bytes[12] = static_cast<uint8_t>(l.fwVersion >> 8);
  reply.bytes[13] = static_cast<uint8_t>(l.fwVersion);
  return reply;
}

std::optional<Reply> DongleFirmware::relay(std::span<const uint8_t> r, Slot slot, uint8_t raise) {
  Paired& p = slot == Slot::Mouse ? mouse_ : keyboard_;
  const uint8_t wiredCode = static_cast<uint8_t>(r[1] - raise);
  // requestLength - 1 is byte 15, the last request byte, which must be 0.
  if (r[requestLength - 1] != 0) {
    refuse(r, "byte 15 is " + hexByte(r[15]) + ", must be 0");
    return std::nullopt;
  }
  // Checked only when something is paired; an empty slot falls through to the dropped-relay count
  // instead.
  if (p.peripheral && !p.peripheral->takes(wiredCode)) {
    refuse(r, "the radio relays no command " + hexByte(wiredCode));
    return std::nullopt;
  }
  constexpr uint8_t fifoCode = 0x11;
  // A relayed FIFO write gives its chunk length in byte 3; more than relayFifoMax (11) is refused.
  if (wiredCode == fifoCode && r[3] > relayFifoMax) {
    refuse(r, "relayed FIFO chunk of " + std::to_string(r[3]) + " bytes, at most 11 fit");
    return std::nullopt;
  }
  // Comes after the checks above, so a malformed request to an offline peripheral is refused and
  // logged, not counted as dropped.
  if (!p.peripheral || !p.link.online) {
    ++droppedRelays_;  // nobody on the other end of the radio
    return std::nullopt;
  }
  std::vector<uint8_t> wired(replyLength, 0);
  // The 16 request bytes fill the front, and bytes 16-31 stay zero.
  std::copy(r.begin(), r.end(), wired.begin());
  wired[1] = wiredCode;
  // Counted before the peripheral answers, so requests it does not reply to are counted too.
  ++p.relayed;
  auto answer = p.peripheral->handle(wired);
  // A peripheral reply that is missing or not 32 bytes long goes back as nothing.
  if (!answer || answer->bytes.size() != replyLength) return std::nullopt;
  if (answer->bytes[1] == stateCode)
    std::fill(answer->bytes.begin() + radioIdentityAt, answer->bytes.end(), 0);
  answer->bytes[1] = static_cast<uint8_t>(answer->bytes[1] + raise);
  return Reply{std::move(answer->bytes), answer->statusByte};
}

}  // namespace hidsim::dongle
