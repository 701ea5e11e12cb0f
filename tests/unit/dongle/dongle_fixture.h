// A clean simulated bus per test with the simulated receiver ("rx") plugged in, its wired-
// family mouse paired and online, and helpers that count what the host sent it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/dongle/dongle_device.h"
#include "driver/dongle/dongle_driver.h"
#include "driver/hid.h"
#include "tests/hidsim/bus.h"
#include "tests/hidsim/firmware/dongle/sim_dongle.h"

namespace tovi::driver::testing {

// The firmware id the simulated keyboards pair with the receiver under.
inline constexpr std::uint32_t kKBFWID = 0x00730028;

class SimDongle : public ::testing::Test {
protected:
    void SetUp() override { plug(); }
    void TearDown() override {
        devices_.clear();
        if (rx_) {
            const auto errors = rx_->errors();
            EXPECT_TRUE(errors.empty()) << "the receiver refused: " << errors.front();
        }
        hidsim::bus().reset();
    }

    void plug(hidsim::dongle::Options options = {}, bool mouseOnline = true) {
        hidsim::bus().reset();
        hidsim::bus().setFast(true);
        rx_ = std::make_shared<hidsim::SimDongle>(options);
        rx_->pairMouse();
        rx_->withFirmware([&](auto& fw) {
            auto& l = fw.link(hidsim::dongle::Slot::Mouse);
            l.online = mouseOnline;
            l.battery = 80;
        });
        ASSERT_TRUE(hidsim::bus().add("rx", rx_));
    }

    std::shared_ptr<HIDDeviceInfo> vendorRecord() {
        for (const auto& r : hid::enumerate(0x32C2, 0x0027)) {
            if (r.UsagePage == 0xFF0F && r.Usage == 1) return std::make_shared<HIDDeviceInfo>(r);
        }
        return nullptr;
    }

    // The receiver opened through its driver, as the manager does.
    std::shared_ptr<DongleDevice> open() {
        auto hid = vendorRecord();
        EXPECT_TRUE(hid);
        if (!hid) return nullptr;
        auto opened = driver_->Open(hid);
        EXPECT_TRUE(opened.ok()) << opened.error();
        if (!opened.ok()) return nullptr;
        auto device = std::dynamic_pointer_cast<DongleDevice>(opened.value());
        devices_.push_back(device);
        return device;
    }

    // Delivered writes to the receiver since the last clearTrace(), whose code matches.
    std::vector<std::vector<std::uint8_t>> sent(int code = -1) const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& t : hidsim::bus().trace()) {
            if (t.device != "rx" || !t.delivered || t.bytes.size() < 2) continue;
            if (code < 0 || t.bytes[1] == code) out.push_back(t.bytes);
        }
        return out;
    }
    // Delivered writes relayed to a peripheral (codes 0x40 and above).
    std::size_t relayedWrites() const {
        std::size_t n = 0;
        for (const auto& w : sent()) n += w[1] >= 0x40;
        return n;
    }

    std::shared_ptr<hidsim::SimDongle> rx_;
    std::shared_ptr<DongleDriver> driver_ = std::make_shared<DongleDriver>();
    std::vector<std::shared_ptr<DongleDevice>> devices_;
};

}  // namespace tovi::driver::testing
