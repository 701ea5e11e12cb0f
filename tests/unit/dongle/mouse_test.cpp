// The paired mouse: the wired mouse's operations over relayed commands, against the simulated
// receiver relaying to the wired mouse's firmware.
#include <gtest/gtest.h>

#include "driver/dongle/dongle_mouse_device.h"
#include "tests/unit/dongle/dongle_fixture.h"

namespace tovi::driver::testing {
namespace {

using hidsim::dongle::Slot;
namespace mg = hidsim::mouse_game;

// Builds one binding for a Profile's KeySet: Index and Value are copied, and the optional macro
// pointer is moved in, so the default leaves Macro empty.
KeyDefine key(std::uint32_t index, const char* value, std::shared_ptr<MacroDefine> macro = nullptr) {
    KeyDefine k;
    k.Index = index;
    k.Value = value;
    k.Macro = std::move(macro);
    return k;
}

// Fixture giving each test a receiver opened through SimDongle and the paired-mouse device made
// from it. fw() reaches the simulated firmware behind the receiver, so a test can check what a
// relayed command actually stored.
class PairedMouse : public SimDongle {
protected:
    void SetUp() override {
        SimDongle::SetUp();
        rx = open();
        // A fatal assertion in SetUp stops the test before its body, so no test body runs with a
        // null rx.
        ASSERT_TRUE(rx);
        mouse = rx->NewDongleMouseDevice();
        // Clearing after opening drops the receiver's own opening traffic, so counts taken in a
        // test cover only what that test sends.
        hidsim::bus().clearTrace();
    }
    template <class F>
    auto fw(F&& f) {
        return rx_->withMouse(std::forward<F>(f));
    }
    // Counts the relayed writes with this command code among those sent() records, e.g. 0x52 for
    // the mouse's flash reads.
    std::size_t relayedWithCode(std::uint8_t code) const { return sent(code).size(); }

    std::shared_ptr<DongleDevice> rx;
    std::shared_ptr<Device> mouse;
};

// Device info through the receiver comes from the mouse's relayed state, yet DeviceID stays 0
// where the cable would report an ID.
TEST_F(PairedMouse, StateThroughTheReceiverCarriesNoRadioIdentity) {
    auto info = mouse->GetDeviceInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->FWID, 0x00710243u);
    EXPECT_EQ(info->FWVersion, 0x0302);
    EXPECT_EQ(info->SensorID, 0x11);
    ASSERT_TRUE(info->SensorInfo);
    EXPECT_EQ(info->SensorInfo->DPIType, 2);
    ASSERT_TRUE(info->SensorInfo->DPIs);
    EXPECT_EQ(info->SensorInfo->DPIs->size(), 60u);
    ASSERT_TRUE(info->DPILevels);
    EXPECT_EQ(*info->DPILevels, (std::vector<std::uint32_t>{2, 2, 2, 2}));
    EXPECT_EQ(info->Mouse.DeviceID, 0u);  // the wired mouse reports 0x4D470531 by cable
    // Every write the device info read caused has the relayed request layout: 16 bytes with byte
    // 15 zero.
    for (const auto& w : sent()) {
        EXPECT_EQ(w.size(), 16u);
        EXPECT_EQ(w[15], 0);
    }
}

TEST_F(PairedMouse, SettersReachTheMouseLikeTheWiredOne) {
    EXPECT_TRUE(mouse->SetMode(3));
    EXPECT_EQ(fw([](mg::MouseGameFirmware& f) { return f.settings().mode; }), 3);

    // Five steps fill five of the firmware's eight DPI slots, and SetDPI's level list then picks a
    // step for each mode.
    std::vector<DPI> steps{{1, 400, 3}, {2, 800, 7}, {3, 1600, 15}, {4, 3200, 31}, {5, 6400, 63}};
    EXPECT_TRUE(mouse->SetDPI(steps, std::vector<std::uint32_t>{0, 1, 2, 4}));
    fw([](mg::MouseGameFirmware& f) {
        // Unused slots read 0xFF, and mode 3's level 4 selects the fifth step, whose value is 63.
        EXPECT_EQ(f.settings().dpiValues, (std::array<std::uint8_t, 8>{3, 7, 15, 31, 63, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(f.settings().modes[3].dpiLevel, 4);
    });

    EXPECT_TRUE(mouse->SetReportRate(std::vector<std::uint32_t>{0, 1, 2, 3}, std::vector<std::uint32_t>{3, 2, 1, 0}));
    // Mode 1 expects 1, 1, 2: entry 1 of the level list set earlier, then entry 1 of each rate
    // list.
    EXPECT_EQ(fw([](mg::MouseGameFirmware& f) { return f.settings().modes[1]; }), (mg::ModeSettings{1, 1, 2}));

    AdvanceSetting a{3, 6, 1, 2, 2, true, false, true, false};
    EXPECT_TRUE(mouse->SetAdvanceSetting(a));
    EXPECT_EQ(fw([](mg::MouseGameFirmware& f) { return f.settings().advanced; }),
              (mg::Advanced{3, 6, 1, 2, 2, true, false, true, false}));

    LEDEffect le{};
    le.BLMode = 7;
    le.BLDirection = 1;
    le.Brightness = 4;
    le.Speed = 2;
    le.Color = 6;
    EXPECT_TRUE(mouse->SetLEDEffect(le));
    EXPECT_EQ(fw([](mg::MouseGameFirmware& f) { return f.settings().lighting; }), (mg::Lighting{7, 1, 4, 2, 6}));

    auto dpi = mouse->GetDPI();
    ASSERT_TRUE(dpi);
    EXPECT_EQ((*dpi)[4].Value, 63);
    EXPECT_EQ(hidsim::bus().trace().size(), sent().size());
}

// Each bad argument returns false before anything is relayed: a non-zero LED gain, mode 4, nine
// DPI steps for eight slots, and three report rates where four modes are needed.
TEST_F(PairedMouse, SettersRefuseWhatTheMouseCannotStoreBeforeSending) {
    LEDEffect withGain{};
    withGain.Gain = 1;
    EXPECT_FALSE(mouse->SetLEDEffect(withGain));
    EXPECT_FALSE(mouse->SetMode(4));
    EXPECT_FALSE(mouse->SetDPI(std::vector<DPI>(9), std::vector<std::uint32_t>{0, 0, 0, 0}));
    EXPECT_FALSE(mouse->SetReportRate(std::vector<std::uint32_t>{0, 1, 2}, std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(sent().empty());
    // Custom lighting is refused in both directions through the receiver, even with an empty list.
    EXPECT_FALSE(mouse->GetCustomLE());
    EXPECT_FALSE(mouse->SetCustomLE(std::vector<LEDDefine>{}));
}

TEST_F(PairedMouse, ConfigurationBlockInElevenByteChunks) {
    auto before = mouse->GetConfigData();
    ASSERT_TRUE(before);
    EXPECT_EQ(relayedWithCode(0x52), 10u);
    hidsim::bus().clearTrace();

    ConfigData changed = *before;
    changed.FiringSpeed = static_cast<std::uint8_t>(before->FiringSpeed + 5);
    EXPECT_TRUE(mouse->SetConfigData(changed));
    EXPECT_EQ(relayedWithCode(0x52), 20u);  // the block to change, then the bank compare
    EXPECT_EQ(relayedWithCode(0x53), 1u);
    // Twenty-four FIFO pieces of at most 11 bytes: 23 full ones cover offsets 0 to 252, and the
    // last starts at 253 with 3 bytes, 256 bytes in all. They are committed by the single 0x50
    // flash write after one 0x53 erase.
    EXPECT_EQ(relayedWithCode(0x51), 24u);
    EXPECT_EQ(relayedWithCode(0x50), 1u);
    const auto state = sent(0x60);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0][2], 0x80);  // the reload request
    const auto fifo = sent(0x51);
    EXPECT_EQ(fifo.front()[3], 11);
    EXPECT_EQ(fifo.back()[2], 253);
    EXPECT_EQ(fifo.back()[3], 3);

    auto after = mouse->GetConfigData();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->FiringSpeed, changed.FiringSpeed);
    EXPECT_EQ(fw([](mg::MouseGameFirmware& f) { return f.reloads(); }), 2u);  // power-on and ours
}

// Four modes get the same three bindings, and after the write each mode's key 0 holds code 0x4182
// in the firmware.
TEST_F(PairedMouse, KeyImageReachesTheMouseAndAnUnchangedOneIsOnlyRead) {
    Profile p;
    p.KeySet = std::vector<List<KeyDefine>>{};
    for (int mode = 0; mode < 4; ++mode) {
        p.KeySet->push_back(std::vector<KeyDefine>{key(0, "0x4182"), key(1, "0x4181"), key(9, "0x4802")});
    }
    EXPECT_TRUE(mouse->SetKeyDefine(p));
    for (std::size_t mode = 0; mode < 4; ++mode) {
        auto k0 = fw([&](mg::MouseGameFirmware& f) { return f.keyFunction(mode, 0); });
        ASSERT_TRUE(k0);
        EXPECT_EQ(k0->code, 0x4182);
    }
    hidsim::bus().clearTrace();
    // Writing the same image again only reads the stored one back, 160 flash reads, and issues no
    // erase because nothing differs.
    EXPECT_TRUE(mouse->SetKeyDefine(p));
    EXPECT_EQ(relayedWithCode(0x52), 160u);
    EXPECT_EQ(relayedWithCode(0x53), 0u);
}

TEST_F(PairedMouse, ResetIsWrittenOnce) {
    EXPECT_TRUE(mouse->Reset());
    // Reset goes out as a single relayed write, and the firmware counts one reset.
    EXPECT_EQ(relayedWithCode(0x5F), 1u);
    EXPECT_EQ(fw([](mg::MouseGameFirmware& f) { return f.resets(); }), 1u);
}

// With the mouse slot offline, every call fails before relaying: there are no relayed writes, and
// the receiver's firmware dropped none either.
TEST_F(PairedMouse, AnOfflineMouseIsNotSentAnything) {
    ASSERT_TRUE(rx_->setLink(Slot::Mouse, false, false, 10));
    EXPECT_FALSE(mouse->GetDeviceInfo());
    EXPECT_FALSE(mouse->SetMode(1));
    EXPECT_FALSE(mouse->Reset());
    EXPECT_FALSE(mouse->GetConfigData());
    EXPECT_EQ(relayedWrites(), 0u);
    EXPECT_EQ(rx_->withFirmware([](auto& f) { return f.droppedRelays(); }), 0u);

    // Back online: the receiver's word is asked for again, so nothing stays refused.
    ASSERT_TRUE(rx_->setLink(Slot::Mouse, true, false, 10));
    // Coming back online needs no new device object, because the same mouse works again.
    EXPECT_TRUE(mouse->SetMode(1));
    EXPECT_EQ(fw([](mg::MouseGameFirmware& f) { return f.settings().mode; }), 1);
}

TEST_F(PairedMouse, AMouseOutOfRangeFailsAfterThreeAttempts) {
    // Still reported online, but its replies never come back.
    ASSERT_TRUE(mouse->GetDeviceInfo());
    // Clearing after the read that found the mouse online leaves only SetMode's attempts in the
    // trace.
    hidsim::bus().clearTrace();
    // NoReply on the receiver leaves each relayed state write unanswered, and SetMode gives up
    // after three.
    hidsim::bus().setFault("rx", {.kind = hidsim::Fault::Kind::NoReply});
    EXPECT_FALSE(mouse->SetMode(2));
    EXPECT_EQ(relayedWithCode(0x60), 3u);
}

}  // namespace
}  // namespace tovi::driver::testing
