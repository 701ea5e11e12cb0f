// The keyboards on the simulated HID bus: KeyboardFirmware behind the collections of the real
// keyboard (a keyboard collection, then the vendor collection 0xFF0F/1 that carries the
// protocol). Registered as the scenario kinds "va73" and "za9r".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/hidsim/device.h"
#include "tests/hidsim/firmware/keyboards/keyboard_firmware.h"

namespace hidsim {

class SimKeyboard : public Device {
public:
  static constexpr uint16_t vendorID = 0x32C2;
  static constexpr uint16_t va73ProductID = 0x0028;
  static constexpr uint16_t za9rProductID = 0x0015;

  SimKeyboard(keyboards::Family family, keyboards::Options options);
  SimKeyboard(Identity identity, std::vector<Collection> collections, keyboards::Family family,
              keyboards::Options options);

  std::string kind() const override { return kindName_; }
  static Identity defaultIdentity(keyboards::Family family);
  static std::vector<Collection> defaultCollections();
  // The first 0xFF0F/1 collection; -1 when there is none.
  int vendorCollection() const;

  // Runs f(firmware) under the device lock. f must not call back into this device.
  template <class F>
  auto withFirmware(F&& f) {
    auto lk = lock();
    return f(firmware_);
  }
  std::vector<std::string> errors() { return withFirmware([](auto& fw) { return fw.errors(); }); }

  // The user at the keyboard: changes the state and pushes the device-information report.
  bool userSelectMode(uint8_t mode);
  bool userSetLighting(const keyboards::Lighting& lighting);

  // Control-socket requests: {"op":"state"}, {"op":"errors"}, {"op":"clearErrors"},
  // {"op":"selectMode","mode":n}.
  nlohmann::json control(const nlohmann::json& request) override;

protected:
  void onOutputReport(int collection, std::span<const uint8_t> report) override;

private:
  std::string kindName_;
  keyboards::KeyboardFirmware firmware_;
};

// The firmware's state as JSON: mode, lighting, decoded layers, colours, errors.
nlohmann::json keyboardStateJson(const keyboards::KeyboardFirmware& firmware);

// Options of a scenario entry of kind "va73" or "za9r" (all optional; numbers may be "0x"
// text): "fwid", "fwVersion", "deviceID", "mode". None, with error set, for an unknown key or
// a value out of range.
std::optional<keyboards::Options> keyboardOptionsFromJson(const nlohmann::json& options, std::string& error);

// Add "va73" and "za9r" to the kinds a scenario can name. False when already registered.
bool registerVA73Kind();
bool registerZA9RKind();

}  // namespace hidsim
