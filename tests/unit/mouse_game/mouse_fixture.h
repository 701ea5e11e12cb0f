// A clean simulated bus per test with the simulated wired mouse ("mouse") plugged in, and
// helpers that count what the host sent it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/hid.h"
#include "driver/mouse_game/mouse_game_device.h"
#include "driver/mouse_game/mouse_game_driver.h"
#include "tests/hidsim/bus.h"
#include "tests/hidsim/firmware/mouse_game/sim_mouse_game.h"

namespace tovi::driver::testing {

inline std::string hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

class SimMouse : public ::testing::Test {
protected:
    void SetUp() override { plugMouse(); }
    void TearDown() override {
        device_.reset();
        if (mouse_) {
            EXPECT_TRUE(mouse_->errors().empty()) << "the firmware refused: " << mouse_->errors().front();
        }
        hidsim::bus().reset();
    }

    void plugMouse(hidsim::mouse_game::Options options = {}) {
        hidsim::bus().reset();
        hidsim::bus().setFast(true);
        mouse_ = std::make_shared<hidsim::SimMouseGame>(std::move(options));
        ASSERT_TRUE(hidsim::bus().add("mouse", mouse_));
    }

    // The mouse's vendor collection, as the manager would find it.
    std::shared_ptr<HIDDeviceInfo> vendorRecord() {
        for (const auto& r : hid::enumerate(0x32C2, 0x0024)) {
            if (r.UsagePage == 0xFF0F && r.Usage == 1) return std::make_shared<HIDDeviceInfo>(r);
        }
        return nullptr;
    }

    // A device opened through the driver, as the manager does.
    std::shared_ptr<Device> openDevice() {
        auto hid = vendorRecord();
        EXPECT_TRUE(hid);
        if (!hid) return nullptr;
        auto opened = driver_->Open(hid);
        EXPECT_TRUE(opened.ok()) << opened.error();
        return opened.ok() ? opened.value() : nullptr;
    }

    // A raw handle on the vendor collection, for command-level tests.
    HidDevice openHandle() {
        auto hid = vendorRecord();
        EXPECT_TRUE(hid);
        if (!hid) return {};
        auto opened = hid::open(*hid);
        EXPECT_TRUE(opened.ok()) << opened.error();
        return opened.ok() ? std::move(opened.value()) : HidDevice{};
    }

    // Delivered writes to the mouse since the last clearTrace(), by command code.
    std::vector<std::vector<std::uint8_t>> sent(int code = -1) const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& t : hidsim::bus().trace()) {
            if (t.device != "mouse" || t.bytes.size() < 2) continue;
            if (code < 0 || t.bytes[1] == code) out.push_back(t.bytes);
        }
        return out;
    }
    std::size_t count(int code) const { return sent(code).size(); }
    static void clearTrace() { hidsim::bus().clearTrace(); }

    template <class F>
    auto firmware(F&& f) {
        return mouse_->withFirmware(std::forward<F>(f));
    }

    std::shared_ptr<MouseGameDriver> driver_ = std::make_shared<MouseGameDriver>();
    std::shared_ptr<hidsim::SimMouseGame> mouse_;
    std::shared_ptr<Device> device_;
};

}  // namespace tovi::driver::testing
