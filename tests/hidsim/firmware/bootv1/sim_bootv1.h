// The boot loader on the simulated HID bus: BootV1Firmware behind the loader's one
// vendor collection (0xFF0E/1, product 0x001B), registered as the scenario kind
// "bootv1". When a start command is accepted the loader answers and leaves the bus; a
// start hook (mouse_game_boot_link.h) can bring the application back in its place.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/hidsim/device.h"
#include "tests/hidsim/firmware/bootv1/bootv1_firmware.h"

namespace hidsim {

class SimBootV1 : public Device {
public:
  static constexpr const char* kindName = "bootv1";
  static constexpr uint16_t defaultVendorID = 0x32C2;
  static constexpr uint16_t defaultProductID = 0x001B;

  explicit SimBootV1(bootv1::Options options = {});

  std::string kind() const override { return kindName; }
  static Identity defaultIdentity();
  static std::vector<Collection> defaultCollections();

  // Runs f(firmware) under the device lock; f must not call back into this device.
  template <class F>
  auto withFirmware(F&& f) {
    auto lk = lock();
    return f(firmware_);
  }
  std::vector<std::string> errors() { return withFirmware([](auto& fw) { return fw.errors(); }); }

  // What happens after an accepted start command, once its reply is queued and the loader
  // has left the bus. Runs under the device lock with the firmware as it was left.
  using StartHook = std::function<void(SimBootV1&, const bootv1::BootV1Firmware&)>;
  void setStartHook(StartHook hook);

  // Control requests: {"op":"state"} (identity, counters, errors), {"op":"clearErrors"},
  // {"op":"disturbBeforeNextEnd","address":n} (the loader then refuses the next end command:
  // the image goes in and reads back whole, and the upgrade fails after).
  nlohmann::json control(const nlohmann::json& request) override;

protected:
  void onOutputReport(int collection, std::span<const uint8_t> report) override;

private:
  bootv1::BootV1Firmware firmware_;
  StartHook startHook_;
};

// Options of a scenario entry of kind "bootv1" (all optional): "family" ("mouse",
// "receiver", "chip96", "silent", "other"), "appFWID" and "appVersion" (the identity of the
// application in its flash). Sets error and returns none for anything else.
std::optional<std::pair<bootv1::Options, std::vector<uint8_t>>> bootLoaderOptionsFromJson(
    const nlohmann::json& options, std::string& error);

// Adds "bootv1" to the kinds a scenario can name. False when already registered.
bool registerBootV1Kind();

}  // namespace hidsim
