// The wired gaming mouse's firmware as pure logic: it takes one output report and gives the
// reply the real mouse would send (or none), keeps the mouse's state and flash, and builds
// the state reports the mouse pushes when the user changes mode or DPI on the device.
// Not tied to the bus: SimMouseGame (sim_mouse_game.h) puts it on the simulated HID bus.
//
// Everything the real firmware would refuse (wrong report ID or length, unknown command,
// bad guard byte, bad checksum, programming without erase, FIFO overflow, a reload of a
// broken image, stray bytes where the host must send 0) is answered with status 0 where the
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

#include "tests/hidsim/firmware/mouse_game/mouse_game_config_block.h"
#include "tests/hidsim/firmware/flash.h"
#include "tests/hidsim/firmware/mouse_game/mouse_game_key_layers.h"

namespace hidsim::mouse_game {

inline constexpr uint8_t reportID = 0x0E;
inline constexpr size_t reportLength = 32;
inline constexpr size_t modeCount = 4;
inline constexpr size_t dpiSlotCount = 8;
inline constexpr size_t fifoSize = 256;
inline constexpr size_t fifoPieceMax = 28;
inline constexpr size_t readPieceMax = 27;
inline constexpr size_t flashSize = 64 * 1024;
inline constexpr size_t bankSize = 256;

// Command codes (byte 1 of a request and of its reply).
enum Command : uint8_t {
  WriteFlash = 0x10,
  WriteFIFO = 0x11,
  ReadFlash = 0x12,
  EraseFlash = 0x13,
  Boot = 0x1E,
  Reset = 0x1F,
  DeviceInfo = 0x20,
  ModelInfo = 0x21,
  DPIInfo = 0x22,
  DPITable = 0x23,
};

// Report-rate codes: 0 = 125 Hz, 1 = 250 Hz, 2 = 500 Hz, 3 = 1000 Hz.
struct ModeSettings {
  uint8_t dpiLevel = 0;  // index of the mode's DPI slot, 0-7
  uint8_t usbRate = 3;   // by cable
  uint8_t wlRate = 3;    // by radio
  bool operator==(const ModeSettings&) const = default;
};

// In the widths the device stores: effect 5 bits, direction 1, brightness/speed/colour 3.
struct Lighting {
  uint8_t effect = 0;
  uint8_t direction = 0;
  uint8_t brightness = 0;
  uint8_t speed = 0;
  uint8_t color = 0;
  bool operator==(const Lighting&) const = default;
};

// Sleep codes 3 bits each, lift-off distance 2 bits.
struct Advanced {
  uint8_t wlPrimarySleep = 0;
  uint8_t wlDeepSleep = 0;
  uint8_t blePrimarySleep = 0;
  uint8_t bleDeepSleep = 0;
  uint8_t silentAltitude = 0;
  bool ultraLowDelay = false;
  bool ultraLowPower = false;
  bool rippleControl = false;
  bool moveWakeUp = false;
  bool operator==(const Advanced&) const = default;
};

// The settings a factory reset restores (besides the key image and configuration block).
struct Settings {
  uint8_t mode = 0;
  std::array<ModeSettings, modeCount> modes{};
  std::array<uint8_t, dpiSlotCount> dpiValues{};  // sensor register value of each DPI slot
  Lighting lighting;
  Advanced advanced;
  bool operator==(const Settings&) const = default;
};

struct DpiStep {
  uint16_t dpi = 0;
  uint8_t value = 0;
  bool operator==(const DpiStep&) const = default;
};

// The sensor's DPI table as the DPI-table command reports it. Type 1: `steps` (at most 10).
// Type 2: a linear range. Any other type: the reply carries no table.
struct DpiTable {
  uint8_t type = 2;
  std::vector<DpiStep> steps;
  uint16_t step = 200;
  uint16_t count = 60;
  uint16_t lowest = 200;
  uint8_t firstValue = 0;
  uint8_t valueStep = 1;
};

struct Options {
  uint32_t fwid = 0x00710243;
  uint16_t fwVersion = 0x0302;
  uint32_t deviceID = 0x4D470531;  // radio identity, reported in every state report
  uint8_t sensorID = 0x11;
  DpiTable dpiTable;
  Settings factory = defaultSettings();
  // Empty: the defaults below. Otherwise exactly keyImageSize / configSize bytes.
  std::vector<uint8_t> factoryKeyImage;
  std::vector<uint8_t> factoryConfig;

  static Settings defaultSettings();
  // Four layers: left, right, middle, back, forward, -, -, DPI cycle, wheel up, wheel down.
  static std::vector<uint8_t> defaultKeyImage();
  // Recognisable values in every byte the host never builds, so a test sees them kept.
  static std::vector<uint8_t> defaultConfig();
};

// One report the firmware sends back; statusByte names its status byte (-1: none).
struct Reply {
  std::vector<uint8_t> bytes;
  int statusByte = -1;
};

class MouseGameFirmware {
public:
  // Options that cannot be stored (a factory image of the wrong size, more than 10 type-1
  // steps) are refused at the first reload with an entry in errors().
  explicit MouseGameFirmware(Options options = {});

  // One output report as written, byte 0 the report ID. None: no reply is sent.
  std::optional<Reply> handle(std::span<const uint8_t> report);

  // ---- state ----
  const Options& options() const { return options_; }
  const Settings& settings() const { return settings_; }
  // For a test's starting state; changes are not reported to the host.
  Settings& settings() { return settings_; }
  DpiTable& dpiTable() { return options_.dpiTable; }

  const SimFlash& flash() const { return flash_; }
  SimFlash& flash() { return flash_; }
  std::span<const uint8_t> fifo() const { return fifo_; }

  // What the firmware runs: the key layers and configuration block of the last successful
  // reload (power-on, reset, or a reload command).
  const std::array<std::optional<KeyLayer>, layerCount>& keyLayers() const { return keyLayers_; }
  // Key `index` (0-11) of mode `mode`'s layer; none when that layer is erased.
  std::optional<KeyFunction> keyFunction(size_t mode, size_t index) const;
  const ConfigBlock& config() const { return config_; }

  size_t reloads() const { return reloads_; }
  size_t resets() const { return resets_; }
  // True once a boot command was accepted: the mouse has left for its boot loader and
  // answers nothing more.
  bool inBootLoader() const { return inBootLoader_; }

  // ---- the user at the device ----
  // Each changes the state and returns the report the mouse pushes (0x20, the state block);
  // an empty vector, with no change, for a mode above 3 or a level above 7.
  std::vector<uint8_t> userSelectMode(uint8_t mode);
  std::vector<uint8_t> userSelectDpiLevel(uint8_t level);  // in the current mode
  // The state block as the mouse reports it, bytes 0-1 = 0x0E 0x20.
  std::vector<uint8_t> stateReport() const;

  // ---- what the firmware refused ----
  const std::vector<std::string>& errors() const { return errors_; }
  void clearErrors() { errors_.clear(); }
  // Something refused before it reached the firmware (a report on a collection that
  // takes none); recorded with the rest.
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
  std::optional<Reply> dpiInfo(std::span<const uint8_t> r);
  std::optional<Reply> dpiTableReply(std::span<const uint8_t> r);

  void restoreFactory();
  // Reads the key image and configuration block from flash; refuses (and keeps what runs)
  // when a layer or the block is broken. Returns false when refused.
  bool reload();
  bool zeroFrom(std::span<const uint8_t> r, size_t from, size_t to, const char* what);
  void refuse(std::span<const uint8_t> r, const std::string& why);

  Options options_;
  Settings settings_;
  SimFlash flash_{flashSize, bankSize};
  std::array<uint8_t, fifoSize> fifo_{};
  std::array<bool, fifoSize> staged_{};  // written since the last commit
  std::array<std::optional<KeyLayer>, layerCount> keyLayers_;
  ConfigBlock config_;
  size_t reloads_ = 0;
  size_t resets_ = 0;
  bool inBootLoader_ = false;
  std::vector<std::string> errors_;
};

}  // namespace hidsim::mouse_game
