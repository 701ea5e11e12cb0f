// The paired keyboard: VA-73's operations over relayed commands, against the simulated
// receiver relaying to VA-73's firmware.
#include <gtest/gtest.h>

#include <future>

#include "driver/dongle/dongle_kb_device.h"
#include "tests/unit/dongle/dongle_fixture.h"

namespace tovi::driver::testing {
namespace {

using namespace std::chrono_literals;
using hidsim::dongle::Slot;
namespace kbfw = hidsim::keyboards;

// Fixture adding a paired keyboard to the base receiver: its firmware gets known id, version, mode
// and lighting, its link is set online, and the receiver is opened with `kb` taken from it, so
// every test starts from a keyboard that can be reached.
class PairedKeyboard : public SimDongle {
protected:
    void SetUp() override {
        SimDongle::SetUp();
        kbfw::Options o;
        o.fwid = kKBFWID;
        o.fwVersion = 0x0104;
        o.mode = 2;
        // The five lighting values come back in order as BLMode, BLDirection, Brightness, Speed
        // and Color, as StateThroughTheReceiver checks.
        o.lighting = {3, 1, 4, 2, 5};
        rx_->pairVA73(o);
        // The link must be online, or the driver sends the keyboard nothing (see
        // AnOfflineKeyboardIsNotSentAnything).
        rx_->withFirmware([](auto& fw) { fw.link(Slot::Keyboard).online = true; });
        rx = open();
        ASSERT_TRUE(rx);
        kb = rx->NewDongleKBDevice();
        // Cleared after open, so sent() in each test counts only that test's own writes and not
        // the probe made while opening.
        hidsim::bus().clearTrace();
    }
    // Runs the callable on the keyboard firmware held by the simulated receiver and returns its
    // result.
    template <class F>
    auto fw(F&& f) {
        return rx_->withKeyboard(std::forward<F>(f));
    }

    std::shared_ptr<DongleDevice> rx;
    std::shared_ptr<Device> kb;
};

LEDDefine colour(std::uint32_t index, const char* value) { return {index, value}; }

TEST_F(PairedKeyboard, StateThroughTheReceiver) {
    auto info = kb->GetDeviceInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->FWID, kKBFWID);
    EXPECT_EQ(info->FWVersion, 0x0104);
    EXPECT_EQ(info->Mode, 2);
    EXPECT_EQ(info->LEDEffect.BLMode, 3);
    EXPECT_EQ(info->LEDEffect.BLDirection, 1);
    EXPECT_EQ(info->LEDEffect.Brightness, 4);
    EXPECT_EQ(info->LEDEffect.Speed, 2);
    EXPECT_EQ(info->LEDEffect.Color, 5);
    EXPECT_EQ(info->KB.DeviceID, 0u);  // VA-73 reports 0x4B420028 by cable
    // One read of the state costs exactly one write of code 0xA1 and one of code 0xA0.
    EXPECT_EQ(sent(0xA1).size(), 1u);
    EXPECT_EQ(sent(0xA0).size(), 1u);
}

TEST_F(PairedKeyboard, LightingAndResetReachTheKeyboard) {
    LEDEffect le{};
    le.BLMode = 9;
    le.Brightness = 7;
    le.Speed = 1;
    le.Color = 2;
    EXPECT_TRUE(kb->SetLEDEffect(le));
    // BLDirection reads 0 because `le{}` zero-initialises every field not set above.
    EXPECT_EQ(fw([](kbfw::KeyboardFirmware& f) { return f.lighting(); }), (kbfw::Lighting{9, 0, 7, 1, 2}));
    EXPECT_TRUE(kb->Reset());
    EXPECT_EQ(sent(0x9F).size(), 1u);
    EXPECT_EQ(fw([](kbfw::KeyboardFirmware& f) { return f.resets(); }), 1u);
}

TEST_F(PairedKeyboard, ColourBlockRoundTripAndAnUnchangedWriteIsOnlyRead) {
    EXPECT_FALSE(kb->GetCustomLE());  // never written: all 0xFF
    const std::vector<LEDDefine> colours{colour(0, "#ff0000"), colour(5, "#0f1e2d"), colour(119, "#ffffff")};
    ASSERT_TRUE(kb->SetCustomLE(colours));
    EXPECT_EQ(sent(0x91).size(), 24u);
    auto back = kb->GetCustomLE();
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 120u);
    // Each channel comes back with its low three bits cleared: 0x0f becomes 0x08, 0x1e becomes
    // 0x18 and 0x2d becomes 0x28, while 0xff becomes 0xf8.
    EXPECT_EQ((*back)[0].Value, "#f80000");
    EXPECT_EQ((*back)[5].Value, "#081828");
    // Entries not given come back black, whereas the block that was never written gave no result
    // at all.
    EXPECT_EQ((*back)[1].Value, "#000000");
    EXPECT_EQ((*back)[119].Value, "#f8f8f8");

    hidsim::bus().clearTrace();
    ASSERT_TRUE(kb->SetCustomLE(colours));
    // The same colours a second time cost only ten writes of code 0xA0... of code 0x92 and no 0x91
    // write: the block is read and, being unchanged, not written.
    EXPECT_EQ(sent(0x92).size(), 10u);
    EXPECT_EQ(sent().size(), 10u);
}

TEST_F(PairedKeyboard, KeyDefinitionsReachTheKeyboard) {
    Profile p;
    KeyDefine k;
    k.Index = 4;
    k.Value = "0x0004";
    // KeySet holds one list per layer; this sets key index 4 of layer 0 only.
    p.KeySet = std::vector<List<KeyDefine>>{std::vector<KeyDefine>{k}};
    EXPECT_TRUE(kb->SetKeyDefine(p));
    auto layer = fw([](kbfw::KeyboardFirmware& f) { return f.keyLayer(0); });
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->keys[4].code, 0x0004);
    const auto reload = sent(0xA0);
    ASSERT_EQ(reload.size(), 1u);
    EXPECT_EQ(reload[0][2], 0x80);
}

TEST_F(PairedKeyboard, WhatItCannotDoIsAnsweredAtOnceWithoutTheReceiversLock) {
    // Holding the relay lock makes any command relayed to the keyboard wait; running the
    // unsupported calls on another thread with a five-second limit shows that none of them takes
    // it.
    auto held = rx->relayTo(DongleDevice::Peripheral::Keyboard);
    ASSERT_TRUE(held.port);
    auto answers = std::async(std::launch::async, [&] {
        return !kb->SetMode(1) && !kb->SetDPI({}, {}) && !kb->SetReportRate({}, {}) &&
               !kb->SetAdvanceSetting({}) && !kb->SetConfigData({}) && !kb->GetDPI() && !kb->GetConfigData() &&
               !kb->UpgradeFireware("firmware.bin", nullptr);
    });
    ASSERT_EQ(answers.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(answers.get());
    held.lock.unlock();
    EXPECT_TRUE(sent().size() <= 1u);  // at most the status query of relayTo
}

TEST_F(PairedKeyboard, AnOfflineKeyboardIsNotSentAnything) {
    // Keyboard offline, charging, at battery 5.
    ASSERT_TRUE(rx_->setLink(Slot::Keyboard, false, true, 5));
    EXPECT_FALSE(kb->GetDeviceInfo());
    EXPECT_FALSE(kb->Reset());
    EXPECT_FALSE(kb->GetCustomLE());
    // Only codes 0x40 and above are counted, so queries the receiver answers itself may still
    // appear in the trace.
    EXPECT_EQ(relayedWrites(), 0u);
}

}  // namespace
}  // namespace tovi::driver::testing
