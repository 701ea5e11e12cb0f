// The smallest firmware: answers every output report with the same bytes, cut or
// zero-padded to the reply length (32). Byte 2 counts as the reply's status byte, so a
// request carrying 1 there reads like an accepted command.
#pragma once

#include "tests/hidsim/device.h"

namespace hidsim {

class EchoDevice : public Device {
public:
  static constexpr uint16_t defaultVendorID = 0x32C2;
  static constexpr uint16_t defaultProductID = 0x00EC;
  static constexpr int statusByte = 2;

  EchoDevice();
  EchoDevice(Identity identity, std::vector<Collection> collections, size_t replyLength = 32);

  std::string kind() const override { return "echo"; }
  static Identity defaultIdentity();
  // A vendor collection (0xFF0F/1, interface 1) and a keyboard one (1/6, interface 0).
  static std::vector<Collection> defaultCollections();

protected:
  void onOutputReport(int collection, std::span<const uint8_t> report) override;

private:
  size_t replyLength_;
};

}  // namespace hidsim
