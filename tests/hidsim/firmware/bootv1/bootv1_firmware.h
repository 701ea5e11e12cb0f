// The boot loader's firmware as pure logic: it takes one output report (report ID 0, frame
// byte 0x0E, code, parameters; 33 bytes) and gives the reply the real loader would send (32
// bytes, no report ID) or none. It keeps the chip's flash: the application area, and on the
// receiver's chip the saved block, which the begin command erases with everything else.
// Not tied to the bus: SimBootV1 (sim_bootv1.h) puts it on the simulated bus.
//
// The loader families:
//   mouse chip     identity 0x71FFxx, flash 0xC800, application 0xB000, FIFO 256, begin/end
//   receiver chip  identity 0x166FFxx, as the mouse chip, plus the saved block at 0xB700
//   0x96 chip      identity 0x96xxxx, flash 0x8000, application 0x7000, FIFO 128
//   silent         never answers the identity command; flash 0xC800, application 0xB000,
//                  FIFO 256
//   other          an identity of no known family
// Begin/end families erase the whole flash on begin, check the host's sums on end and start
// the application only after an accepted end. The others erase a 256-byte bank when a commit
// starts on its first byte.
//
// Everything the real loader would refuse (bad framing, unknown command, bad guard, bad sum,
// odd or unstaged commit, programming without erase, FIFO overflow, reads outside the flash,
// writes outside a begun upgrade, a start without an accepted end) is answered with status 0
// where the command has a status byte, else with no reply (the end command answers its own
// sums instead of the host's), and recorded in errors().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tests/hidsim/firmware/flash.h"

namespace hidsim::bootv1 {

inline constexpr size_t requestLength = 33;
inline constexpr size_t replyLength = 32;
inline constexpr uint8_t frame = 0x0E;
inline constexpr size_t fifoPieceMax = 28;
inline constexpr size_t readPieceMax = 28;
inline constexpr size_t bankSize = 256;
inline constexpr size_t appIdentityAt = 0x0010;
inline constexpr size_t savedBlockAt = 0xB700;
inline constexpr size_t savedBlockSize = 256;

enum Command : uint8_t {
  WriteFlash = 0x10,
  WriteFIFO = 0x11,
  ReadFlash = 0x12,
  Begin = 0x13,
  End = 0x14,
  App = 0x1E,
  DeviceInfo = 0x20,
};

enum class Family { MouseChip, ReceiverChip, Chip96, Silent, Other };

struct Options {
  Family family = Family::MouseChip;
  uint32_t loaderID = 0x71FF01;   // answered to the identity command (not by the silent family)
  uint16_t loaderVersion = 0x0100;
  size_t flashSize = 0xC800;
  size_t appSize = 0xB000;
  size_t fifoSize = 256;
  bool beginEnd = true;
  // A chip that keeps its own start-up jump in the first bytes of the flash stores these in
  // place of what the host writes there (the host then reads them back).
  std::vector<uint8_t> ownHead;
  // False: a flash-read reply leaves bytes 2-3 zero instead of echoing the address (a loader
  // that echoes only its frame and code).
  bool echoReadAddress = true;

  static Options forFamily(Family family);
};

// The application identity as the loader's chip keeps it at 0x0010: FWID little-endian
// (big-endian on the silent family's chip), then FWVersion big-endian.
std::vector<uint8_t> identityBytes(Family family, uint32_t fwid, uint16_t fwVersion);
// An application image of `size` bytes (even, at least 0x16) carrying that identity; the
// other bytes follow a pattern that depends on `seed`.
std::vector<uint8_t> makeImage(Family family, uint32_t fwid, uint16_t fwVersion, size_t size, uint8_t seed = 0);

struct Reply {
  std::vector<uint8_t> bytes;
  int statusByte = -1;
};

class BootV1Firmware {
public:
  explicit BootV1Firmware(Options options = {});

  std::optional<Reply> handle(std::span<const uint8_t> report);

  const Options& options() const { return options_; }
  const SimFlash& flash() const { return flash_; }
  SimFlash& flash() { return flash_; }

  // The application identity stored in flash (FWID, FWVersion).
  std::pair<uint32_t, uint16_t> applicationIdentity() const;

  // True once a start command was accepted: the loader has handed over to the application
  // and answers nothing more until powerCycle().
  bool started() const { return started_; }
  // The chip restarts into its loader: staged data and the upgrade state are gone, the flash
  // stays.
  void powerCycle();

  // A flash cell that flips (a bit cleared) at `address` just before the next end command
  // is checked, so the host's sums no longer match what the flash holds.
  void disturbBeforeNextEnd(size_t address) { disturb_ = address; }

  struct Counters {
    size_t identities = 0;
    size_t fifoWrites = 0;
    size_t commits = 0;
    size_t reads = 0;
    size_t begins = 0;
    size_t ends = 0;
    size_t starts = 0;
  };
  const Counters& counters() const { return counters_; }

  const std::vector<std::string>& errors() const { return errors_; }
  void clearErrors() { errors_.clear(); }

private:
  std::optional<Reply> writeFlash(std::span<const uint8_t> r);
  std::optional<Reply> writeFIFO(std::span<const uint8_t> r);
  std::optional<Reply> readFlash(std::span<const uint8_t> r);
  std::optional<Reply> begin(std::span<const uint8_t> r);
  std::optional<Reply> end(std::span<const uint8_t> r);
  std::optional<Reply> app(std::span<const uint8_t> r);
  std::optional<Reply> deviceInfo(std::span<const uint8_t> r);
  bool zeroFrom(std::span<const uint8_t> r, size_t from, const char* what);
  void refuse(std::span<const uint8_t> r, const std::string& why);

  Options options_;
  SimFlash flash_;
  std::vector<uint8_t> fifo_;
  std::vector<bool> staged_;
  bool begun_ = false;
  bool ended_ = false;
  bool started_ = false;
  std::optional<size_t> disturb_;
  Counters counters_;
  std::vector<std::string> errors_;
};

}  // namespace hidsim::bootv1
