/*
 * Gives the echo firmware a default identity and two collections, and answers each output report
 * on its own collection with a copy resized to replyLength_. With the default length of 32, an
 * 8-byte report comes back with 24 zero bytes appended, and a 40-byte report comes back cut to its
 * first 32 bytes.
 */
#include "tests/hidsim/echo_device.h"

namespace hidsim {

Identity EchoDevice::defaultIdentity() {
  return {defaultVendorID, defaultProductID, 0x0100, "ECHO0001", "Tovi Sim", "Echo Device"};
}

std::vector<Collection> EchoDevice::defaultCollections() {
  return {{0xFF0F, 0x0001, 1, ""}, {0x0001, 0x0006, 0, ""}};
}

EchoDevice::EchoDevice() : EchoDevice(defaultIdentity(), defaultCollections()) {}

EchoDevice::EchoDevice(Identity identity, std::vector<Collection> collections, size_t replyLength)
    : Device(std::move(identity), std::move(collections)), replyLength_(replyLength) {}

void EchoDevice::onOutputReport(int collection, std::span<const uint8_t> report) {
  std::vector<uint8_t> answer(report.begin(), report.end());
  answer.resize(replyLength_, 0);
  reply(collection, std::move(answer), statusByte);
}

}  // namespace hidsim
