// The VA-73 keyboard's firmware behind the receiver's radio, as its paired keyboard.
#pragma once

#include "tests/hidsim/firmware/dongle/dongle_firmware.h"
#include "tests/hidsim/firmware/keyboards/keyboard_firmware.h"

namespace hidsim::dongle {

class KeyboardPeripheral : public Peripheral {
public:
  explicit KeyboardPeripheral(keyboards::Options options) : firmware_(keyboards::Family::VA73, options) {}
  std::optional<Reply> handle(std::span<const uint8_t> wiredRequest) override;
  std::vector<std::string> errors() const override { return firmware_.errors(); }
  bool takes(uint8_t wiredCode) const override;
  keyboards::KeyboardFirmware& firmware() { return firmware_; }

private:
  keyboards::KeyboardFirmware firmware_;
};

// The radio identity the receiver learned when the keyboard was paired.
inline Link keyboardIdentity(const keyboards::Options& o) { return Link{o.deviceID, o.fwid, o.fwVersion}; }

}  // namespace hidsim::dongle
