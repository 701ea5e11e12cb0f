// The 2.4 GHz receiver's firmware as pure logic: it answers its own commands (status of the
// paired mouse and keyboard, its model information, the peripherals' identities, the restart
// into its boot loader) and passes relayed commands over the "radio" to the peripheral paired
// under that code range (0x40-0x7F: the mouse, 0x80-0xBF: the keyboard), lowering the code,
// widening the 16-byte request to the peripheral's 32-byte form and raising the reply's code
// again. A peripheral that is not paired or not online answers nothing.
//
// What the real receiver refuses (a request not 16 bytes or not ID 0x0E, an unknown code,
// stray bytes where the host must send 0, a relayed FIFO chunk over 11 bytes) gets no reply
// and a line in errors(). Not tied to the bus: SimDongle (sim_dongle.h) puts it there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tests/hidsim/firmware/mouse_game/mouse_game_firmware.h"

namespace hidsim::dongle {

inline constexpr uint8_t reportID = 0x0E;
inline constexpr size_t requestLength = 16;
inline constexpr size_t replyLength = 32;
inline constexpr size_t relayFifoMax = 11;
inline constexpr uint8_t mouseRaise = 0x40;
inline constexpr uint8_t keyboardRaise = 0x80;

enum Command : uint8_t {
  Boot = 0x1E,
  Status = 0x20,
  ModelInfo = 0x21,
  MouseID = 0x2D,
  KeyboardID = 0x2E,
};

// One report going back to the host; statusByte names its status byte (-1: none).
struct Reply {
  std::vector<uint8_t> bytes;
  int statusByte = -1;
};

// A peripheral as the radio reaches it: a request in its own wired form (32 bytes, its own
// command codes) and its reply in the same form.
class Peripheral {
public:
  virtual ~Peripheral() = default;
  virtual std::optional<Reply> handle(std::span<const uint8_t> wiredRequest) = 0;
  virtual std::vector<std::string> errors() const = 0;
  // Relayed command codes it takes, in its own (lowered) form.
  virtual bool takes(uint8_t wiredCode) const = 0;
};

// The wired mouse's firmware behind the radio.
class MousePeripheral : public Peripheral {
public:
  explicit MousePeripheral(mouse_game::Options options = {}) : firmware_(std::move(options)) {}
  std::optional<Reply> handle(std::span<const uint8_t> wiredRequest) override;
  std::vector<std::string> errors() const override { return firmware_.errors(); }
  bool takes(uint8_t wiredCode) const override;
  mouse_game::MouseGameFirmware& firmware() { return firmware_; }
  const mouse_game::MouseGameFirmware& firmware() const { return firmware_; }

private:
  mouse_game::MouseGameFirmware firmware_;
};

// What the receiver knows of a paired peripheral and reports about it.
struct Link {
  uint32_t deviceID = 0;
  uint32_t fwid = 0;
  uint16_t fwVersion = 0;
  bool online = false;
  bool charging = false;
  uint8_t battery = 0;  // percent, 7 bits
};

struct Options {
  uint32_t fwid = 0x00720027;
  uint16_t fwVersion = 0x0101;
  // False: the keyboard identity command goes unanswered (a receiver firmware without it).
  bool answerKeyboardID = true;
};

enum class Slot { Mouse, Keyboard };

class DongleFirmware {
public:
  explicit DongleFirmware(Options options = {}) : options_(options) {}

  // Pairs a peripheral (replacing any) with its radio identity; starts offline.
  void pair(Slot slot, std::unique_ptr<Peripheral> peripheral, Link link);
  void unpair(Slot slot);
  Peripheral* peripheral(Slot slot);
  // Nullptr when no mouse of the wired family is paired.
  MousePeripheral* mouse();
  Link& link(Slot slot) { return slot == Slot::Mouse ? mouse_.link : keyboard_.link; }

  // One output report as written. None: nothing goes back.
  std::optional<Reply> handle(std::span<const uint8_t> report);

  // The status block (0x0E 0x20 ...), as replied and as pushed on a change.
  std::vector<uint8_t> statusReport() const;
  // A report the peripheral sent on its own, in its wired form, as the receiver passes it
  // on; empty when that peripheral is not online or the report is not one it passes on.
  std::vector<uint8_t> relayPushed(Slot slot, std::span<const uint8_t> wiredReport) const;

  // The next `count` replies to the receiver's own command `code` are lost on their way back
  // (a noisy USB link or a busy radio), as if the command had not been answered.
  void loseReplies(uint8_t code, int count);

  bool inBootLoader() const { return inBootLoader_; }
  // Relayed commands that arrived for a peripheral not online (the radio dropped them).
  size_t droppedRelays() const { return droppedRelays_; }
  // Relayed commands per peripheral that reached it.
  size_t relayed(Slot slot) const { return slot == Slot::Mouse ? mouse_.relayed : keyboard_.relayed; }
  // The receiver's own refusals, then each peripheral's.
  std::vector<std::string> errors() const;
  void clearErrors() { errors_.clear(); }
  // Something refused before it reached the firmware (a report on another collection).
  void addError(std::string text) { errors_.push_back(std::move(text)); }

private:
  struct Paired {
    std::unique_ptr<Peripheral> peripheral;
    Link link;
    size_t relayed = 0;
  };
  std::optional<Reply> own(std::span<const uint8_t> r);
  std::optional<Reply> answerOwn(std::span<const uint8_t> r);
  std::optional<Reply> relay(std::span<const uint8_t> r, Slot slot, uint8_t raise);
  std::optional<Reply> identity(std::span<const uint8_t> r, const Paired& p);
  bool zeroFrom(std::span<const uint8_t> r, size_t from, const char* what);
  void refuse(std::span<const uint8_t> r, const std::string& why);

  Options options_;
  std::map<uint8_t, int> lostReplies_;  // own command code -> replies still to lose
  Paired mouse_;
  Paired keyboard_;
  bool inBootLoader_ = false;
  size_t droppedRelays_ = 0;
  std::vector<std::string> errors_;
};

}  // namespace hidsim::dongle
