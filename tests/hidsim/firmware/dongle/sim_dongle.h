// The 2.4 GHz receiver on the simulated HID bus: DongleFirmware behind the receiver's
// collections (keyboard, mouse, then the vendor collection 0xFF0F/1 that carries the
// protocol), registered as the scenario kind "dongle". A test pairs peripherals, takes them
// online or offline and changes their charge and battery; every such change pushes the
// receiver's status report, as the real receiver does on its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/hidsim/device.h"
#include "tests/hidsim/firmware/dongle/dongle_firmware.h"
#include "tests/hidsim/firmware/dongle/dongle_keyboard.h"

namespace hidsim {

class SimDongle : public Device {
public:
  static constexpr const char* kindName = "dongle";
  static constexpr uint16_t defaultVendorID = 0x32C2;
  static constexpr uint16_t defaultProductID = 0x0027;
  static constexpr int vendorCollectionIndex = 2;

  explicit SimDongle(dongle::Options options = {});

  std::string kind() const override { return kindName; }
  static Identity defaultIdentity();
  static std::vector<Collection> defaultCollections();

  // Pairs the wired mouse's firmware (offline until setLink says otherwise). The radio
  // identity is the mouse's own: its device ID, FWID and version.
  void pairMouse(mouse_game::Options options = {});
  // Pairs any peripheral under the keyboard's code range, with its radio identity.
  void pairKeyboard(std::unique_ptr<dongle::Peripheral> keyboard, dongle::Link identity);
  // Pairs VA-73's firmware as the keyboard, with its own identity (offline until setLink).
  void pairVA73(keyboards::Options options);

  // Changes what the receiver reports of a peripheral and pushes the status report.
  // False when it is not plugged in (the report is lost) or nothing is paired there.
  bool setLink(dongle::Slot slot, bool online, bool charging, uint8_t battery);

  // The user changed the mode at the mouse: its state report comes through the receiver.
  bool userSelectMode(uint8_t mode);

  template <class F>
  auto withFirmware(F&& f) {
    auto lk = lock();
    return f(firmware_);
  }
  // f(MouseGameFirmware&) for the paired mouse; the mouse must be paired.
  template <class F>
  auto withMouse(F&& f) {
    auto lk = lock();
    return f(firmware_.mouse()->firmware());
  }
  // f(KeyboardFirmware&) for the paired VA-73; it must be paired.
  template <class F>
  auto withKeyboard(F&& f) {
    auto lk = lock();
    return f(dynamic_cast<dongle::KeyboardPeripheral&>(*firmware_.peripheral(dongle::Slot::Keyboard)).firmware());
  }
  std::vector<std::string> errors() { return withFirmware([](auto& fw) { return fw.errors(); }); }

  // Control-socket requests: {"op":"state"}, {"op":"errors"}, {"op":"clearErrors"},
  // {"op":"link","slot":"mouse"|"keyboard","online":b,"charging":b,"battery":n},
  // {"op":"selectMode","mode":n}.
  nlohmann::json control(const nlohmann::json& request) override;

protected:
  void onOutputReport(int collection, std::span<const uint8_t> report) override;

private:
  dongle::DongleFirmware firmware_;
};

// Adds "dongle" to the kinds a scenario can name. Options (all optional): "fwid",
// "fwVersion", "mouse" (false: none paired; or the options of a "mouse_game" entry, plus
// "online", "charging", "battery"). False when already registered.
bool registerDongleKind();

}  // namespace hidsim
