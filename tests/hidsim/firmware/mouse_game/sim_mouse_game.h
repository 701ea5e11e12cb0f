// The wired gaming mouse on the simulated HID bus: MouseGameFirmware behind the collections
// of the real mouse (a mouse collection, then the vendor collection 0xFF0F/1 that carries
// the protocol), registered as the scenario kind "mouse_game".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/hidsim/device.h"
#include "tests/hidsim/firmware/mouse_game/mouse_game_firmware.h"

namespace hidsim {

class SimMouseGame : public Device {
public:
  static constexpr const char* kindName = "mouse_game";
  static constexpr uint16_t defaultVendorID = 0x32C2;
  static constexpr uint16_t defaultProductID = 0x0024;
  static constexpr uint16_t vendorUsagePage = 0xFF0F;
  static constexpr uint16_t vendorUsage = 0x0001;

  explicit SimMouseGame(mouse_game::Options options = {});
  SimMouseGame(Identity identity, std::vector<Collection> collections, mouse_game::Options options = {});

  std::string kind() const override { return kindName; }
  static Identity defaultIdentity();
  // Mouse (1/2, interface 0) and vendor (0xFF0F/1, interface 1).
  static std::vector<Collection> defaultCollections();
  // Index of the vendor collection that carries the protocol (the first 0xFF0F/1 one);
  // -1 when a scenario gave the device none.
  int vendorCollection() const;

  // Runs f(firmware) under the device lock: read state, set up a starting state, check
  // errors. f must not call back into this device.
  template <class F>
  auto withFirmware(F&& f) {
    auto lk = lock();
    return f(firmware_);
  }
  std::vector<std::string> errors() { return withFirmware([](auto& fw) { return fw.errors(); }); }

  // The user at the device: changes the state and pushes the mouse's state report on the
  // vendor collection. False for a mode above 3 / level above 7, or when it is not plugged.
  bool userSelectMode(uint8_t mode);
  bool userSelectDpiLevel(uint8_t level);

  // What happens after an accepted boot command, once its reply is queued. The default
  // leaves the bus: the device is unplugged, its reply still readable on the handles that
  // had it queued. Runs under the device lock (a hook must not call withFirmware).
  using BootHook = std::function<void(SimMouseGame&)>;
  void setBootHook(BootHook hook);

  // Control-socket requests ({"cmd":"device","name":...,"request":{...}}):
  //   {"op":"state"}                      -> the firmware's state, key layers and errors
  //   {"op":"errors"}  {"op":"clearErrors"}
  //   {"op":"selectMode","mode":n}  {"op":"selectDpiLevel","level":n}   (push a report)
  nlohmann::json control(const nlohmann::json& request) override;

protected:
  void onOutputReport(int collection, std::span<const uint8_t> report) override;

private:
  mouse_game::MouseGameFirmware firmware_;
  BootHook bootHook_;
};

// The firmware's state as JSON (also what the control request "state" answers).
nlohmann::json mouseGameStateJson(const mouse_game::MouseGameFirmware& firmware);

// Options of a scenario entry of kind "mouse_game" (all optional; numbers may be "0x" text):
//   "fwid", "fwVersion", "deviceID", "sensorID",
//   "dpiType" (1, 2, or another value for no table), "dpiSteps" [[dpi, value], ...] (type 1,
//   at most 10), "dpiRange" {"step","count","lowest","firstValue","valueStep"} (type 2),
//   "mode", "dpiValues" [8 values], "dpiLevels", "usbReports", "wlReports" [4 codes each].
// The kind's factory also takes "bootLoader" (mouse_game_boot_link.h: linkedMouseFromJson).
// Sets error and returns none for an unknown key or a value out of range.
std::optional<mouse_game::Options> mouseGameOptionsFromJson(const nlohmann::json& options, std::string& error);

// Adds "mouse_game" to the kinds a scenario can name. False when already registered.
bool registerMouseGameKind();

}  // namespace hidsim
