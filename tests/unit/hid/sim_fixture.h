// A clean simulated bus per test with one echo device ("echo") plugged in.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/hid.h"
#include "tests/hidsim/bus.h"
#include "tests/hidsim/echo_device.h"

namespace tovi::driver::testing {

// Fixture for tests that share the one process-wide simulated bus.
class SimBus : public ::testing::Test {
protected:
  void SetUp() override {
    // The bus outlives each test. Resetting first clears devices and faults from an earlier test,
    // so add("echo") does not clash.
    hidsim::bus().reset();
    hidsim::bus().setFast(true);
    echo_ = std::make_shared<hidsim::EchoDevice>();
    ASSERT_TRUE(hidsim::bus().add("echo", echo_));
  }
  void TearDown() override { hidsim::bus().reset(); }

  // The echo device's vendor collection, opened.
  HidDevice openEcho(size_t collection = 0) {
    auto found = hid::enumerate(hidsim::EchoDevice::defaultVendorID, hidsim::EchoDevice::defaultProductID);
    EXPECT_GT(found.size(), collection);
    // When the index is out of range, the failure is recorded and an empty HidDevice is returned.
    if (found.size() <= collection) return {};
    auto opened = hid::open(found[collection]);
    EXPECT_TRUE(opened.ok()) << opened.error();
    return opened.ok() ? std::move(opened.value()) : HidDevice{};
  }

  // A 32-byte report: 0x0E, the code, 0x01, then zeros.
  static std::vector<uint8_t> command(uint8_t code) {
    std::vector<uint8_t> r(32, 0);
    r[0] = 0x0E;
    r[1] = code;
    r[2] = 0x01;
    return r;
  }

  // Kept so tests can reach the device plugged in by SetUp.
  std::shared_ptr<hidsim::EchoDevice> echo_;
};

}  // namespace tovi::driver::testing
