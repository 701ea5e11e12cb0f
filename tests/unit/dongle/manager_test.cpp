// End to end through the manager: the receiver, its paired mouse and keyboard entries, the
// status reports that re-read a paired device, and unplugging.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "driver/driver_list.h"
#include "driver/hid.h"
#include "driver/manager.h"
#include "tests/hidsim/bus.h"
#include "tests/hidsim/firmware/dongle/sim_dongle.h"
#include "tests/unit/dongle/dongle_fixture.h"
#include "tests/unit/manager/recorder.h"
#include "tests/unit/support/eventually.h"

namespace tovi::driver::testing {
namespace {

using namespace std::chrono_literals;
using hidsim::dongle::Slot;
namespace mg = hidsim::mouse_game;

// Fixture for the manager over a fresh bus in fast mode: a receiver with mouse and keyboard paired
// and online, a manager built on the default drivers reporting to a Recorder, and a model list
// covering the receiver's, mouse's and keyboard's firmware ids, so each entry can be matched to a
// Model.
class DongleManager : public ::testing::Test {
protected:
    void SetUp() override {
        hidsim::bus().reset();
        hidsim::bus().setFast(true);
        plugReceiver(std::make_shared<hidsim::SimDongle>());
        manager_ = std::make_unique<Manager>(&recorder_, DefaultDrivers(), 20ms);
        // Each paired entry's Model is found by firmware id; a test that asserts ModelID relies on
        // these three records.
        manager_->SetModelList({
            std::make_shared<Model>(Model{"0x00720027", "Receiver", "Dongle", 0x00720027, 0x0101}),
            std::make_shared<Model>(Model{"0x00710243", "Sim Mouse", "Mouse_Game", 0x00710243, 0x0302}),
            std::make_shared<Model>(Model{"0x00730028", "Sim Keyboard", "Keyboard", kKBFWID, 0x0104}),
        });
    }
    void TearDown() override {
        // The manager is stopped and released before the receiver's refused commands are checked
        // and the bus is reset.
        if (manager_) (void)manager_->Stop();
        manager_.reset();
        const auto errors = rx_->errors();
        EXPECT_TRUE(errors.empty()) << "the receiver refused: " << errors.front();
        hidsim::bus().reset();
    }

    // The receiver's key in the manager is the path of its record on usage page 0xFF0F; empty if
    // the receiver is not enumerated.
    std::string receiverKey() {
        for (const auto& r : hid::enumerate(0x32C2, 0x0027)) {
            if (r.UsagePage == 0xFF0F) return r.Path;
        }
        return {};
    }
    // The receiver "rx" with its mouse and keyboard paired and online.
    void plugReceiver(std::shared_ptr<hidsim::SimDongle> rx) {
        rx_ = std::move(rx);
        rx_->pairMouse();
        hidsim::keyboards::Options kb;
        kb.fwid = kKBFWID;
        kb.fwVersion = 0x0104;
        rx_->pairVA73(kb);
        rx_->withFirmware([](auto& fw) {
            fw.link(Slot::Mouse).online = true;
            // Batteries 90 for the mouse and 60 for the keyboard are the values the tests later
            // find in the entries.
            fw.link(Slot::Mouse).battery = 90;
            fw.link(Slot::Keyboard).online = true;
            fw.link(Slot::Keyboard).battery = 60;
        });
        ASSERT_TRUE(hidsim::bus().add("rx", rx_));
    }
    // Starts the manager and waits for the receiver and its paired entries.
    void startAndWaitForThreeKeys() {
        ASSERT_TRUE(manager_->Start().ok());
        key_ = receiverKey();
        ASSERT_TRUE(recorder_.waitLists(1));
        const auto lists = recorder_.lists();
        auto keys = lists.front();
        std::sort(keys.begin(), keys.end());
        ASSERT_EQ(keys, (std::vector<std::string>{key_, key_ + "_kb", key_ + "_mouse"}));
    }
    template <class F>
    auto mouseFw(F&& f) {
        return rx_->withMouse(std::forward<F>(f));
    }

    Recorder recorder_;
    std::shared_ptr<hidsim::SimDongle> rx_;
    std::unique_ptr<Manager> manager_;
    std::string key_;
};

TEST_F(DongleManager, ThreeEntriesWithTheReceiversStateInEachPairedRecord) {
    startAndWaitForThreeKeys();
    auto mouse = manager_->GetDeviceData(key_ + "_mouse");
    ASSERT_TRUE(mouse && mouse->Device && mouse->Info);
    // Only the paired entries are RF devices, and each names its receiver's key in Dongle.
    EXPECT_TRUE(mouse->RFDevice);
    EXPECT_EQ(mouse->Dongle, key_);
    EXPECT_EQ(mouse->Model->ModelID, "0x00710243");
    EXPECT_EQ(mouse->Info->FWID, 0x00710243u);
    EXPECT_EQ(mouse->Info->Mouse.DeviceID, 0x4D470531u);  // from the receiver's record
    EXPECT_TRUE(mouse->Info->Mouse.Online);
    EXPECT_EQ(mouse->Info->Mouse.Battery, 90);

    auto kb = manager_->GetDeviceData(key_ + "_kb");
    ASSERT_TRUE(kb && kb->Device && kb->Info);
    EXPECT_EQ(kb->Model->ModelID, "0x00730028");
    EXPECT_EQ(kb->Info->FWID, kKBFWID);
    EXPECT_EQ(kb->Info->KB.Battery, 60);

    auto receiver = manager_->GetDeviceData(key_);
    ASSERT_TRUE(receiver && receiver->Device);
    // The receiver's own entry is not RF, and its reader has been started by the manager.
    EXPECT_FALSE(receiver->RFDevice);
    EXPECT_TRUE(receiver->Device->IsRun());
}

TEST_F(DongleManager, PairedMouseIsConfiguredLikeTheWiredOne) {
    startAndWaitForThreeKeys();
    const std::string mouse = key_ + "_mouse";
    EXPECT_TRUE(manager_->SetMode(mouse, 2));
    EXPECT_TRUE(manager_->SetDPI(mouse, std::vector<DPI>{{1, 400, 3}, {2, 800, 7}},
                                 std::vector<std::uint32_t>{1, 1, 0, 0}));
    EXPECT_TRUE(manager_->SetReportRate(mouse, std::vector<std::uint32_t>{1, 1, 1, 1},
                                        std::vector<std::uint32_t>{2, 2, 2, 2}));
    // Level 2 takes 7 and level 3 keeps 0xFF; the first mode's settings take the first element of
    // each report-rate vector.
    mouseFw([](mg::MouseGameFirmware& f) {
        EXPECT_EQ(f.settings().mode, 2);
        EXPECT_EQ(f.settings().dpiValues[1], 7);
        EXPECT_EQ(f.settings().dpiValues[2], 0xFF);
        EXPECT_EQ(f.settings().modes[0], (mg::ModeSettings{1, 1, 2}));
    });
    auto config = manager_->GetConfigData(mouse);
    ASSERT_TRUE(config);
    config->FiringSpeed = 42;
    // Read back through the manager to show the write reached the mouse's stored config.
    EXPECT_TRUE(manager_->SetConfigData(mouse, *config));
    EXPECT_EQ(manager_->GetConfigData(mouse)->FiringSpeed, 42);
    // A mode chosen at the mouse comes back as a change of the paired entry.
    ASSERT_TRUE(rx_->userSelectMode(1));
    // Polls the recorder until some change for the mouse entry carries Mode 1.
    EXPECT_TRUE(recorder_.waitFor([&](const auto&, const auto& changes) {
        return std::any_of(changes.begin(), changes.end(),
                           [&](const auto& c) { return c.path == mouse && c.info.Mode == 1; });
    }));
    const auto changes = recorder_.changes();
    const auto it = std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.path == mouse; });
    ASSERT_NE(it, changes.end());
    EXPECT_EQ(it->info.FWID, 0x00710243u);  // completed from the record
    EXPECT_EQ(it->info.Mouse.DeviceID, 0x4D470531u);
}

TEST_F(DongleManager, MouseComingOnlineIsReadAgainBeforeTheChangesAreSent) {
    startAndWaitForThreeKeys();
    // Going offline yields three changes, in the order mouse, keyboard, receiver, which the checks
    // below rely on.
    ASSERT_TRUE(rx_->setLink(Slot::Mouse, false, false, 30));
    ASSERT_TRUE(recorder_.waitChanges(3));
    // The mouse changes while away; only a fresh read can know it.
    mouseFw([](mg::MouseGameFirmware& f) { f.settings().mode = 3; });
    ASSERT_TRUE(rx_->setLink(Slot::Mouse, true, true, 31));
    // Three more changes: six in all, so the offline report was not followed by any extra one.
    ASSERT_TRUE(recorder_.waitChanges(6));

    const auto changes = recorder_.changes();
    ASSERT_EQ(changes.size(), 6u);
    // Offline: the stored state with the new link state, no re-read.
    EXPECT_EQ(changes[0].path, key_ + "_mouse");
    EXPECT_FALSE(changes[0].info.Mouse.Online);
    // The mode is not taken from the mouse while it is offline.
    EXPECT_EQ(changes[0].info.Mode, 0);
    EXPECT_EQ(changes[1].path, key_ + "_kb");
    EXPECT_EQ(changes[2].path, key_);
    // Online: re-read first, then mouse, keyboard, receiver.
    EXPECT_EQ(changes[3].path, key_ + "_mouse");
    EXPECT_EQ(changes[3].info.Mode, 3);
    EXPECT_TRUE(changes[3].info.Mouse.Online);
    EXPECT_TRUE(changes[3].info.Mouse.Charge);
    EXPECT_EQ(changes[3].info.Mouse.Battery, 31);
    EXPECT_EQ(changes[3].info.Mouse.DeviceID, 0x4D470531u);
    EXPECT_EQ(changes[4].path, key_ + "_kb");
    EXPECT_EQ(changes[4].info.KB.Battery, 60);
    EXPECT_EQ(changes[5].path, key_);
    EXPECT_TRUE(changes[5].info.Mouse.Online);
    EXPECT_EQ(changes[5].info.FWID, 0u);  // the receiver's report as it came
    // The receiver's stored record takes the new battery as well as the change pushed for it.
    EXPECT_EQ(manager_->GetDeviceData(key_)->Info->Mouse.Battery, 31);
}

// The receiver that sends its status report (the mouse charging at 42 %) on its own right
// after it relayed the first FIFO command to its mouse: in the middle of a flash write.
class StatusDuringWriteDongle : public hidsim::SimDongle {
protected:
    // Lets the base handle the write first, so its normal reply comes first, then pushes one extra
    // status report on the same collection after the first write of code 0x51 only; sent_ makes
    // this one-shot.
    void onOutputReport(int collection, std::span<const std::uint8_t> report) override {
        SimDongle::onOutputReport(collection, report);
        if (!sent_ && report.size() > 1 && report[1] == 0x51) {
            sent_ = true;
            std::vector<std::uint8_t> status(32, 0);
            status[0] = 0x0E;
            status[1] = 0x20;
            // 0x80 | 42 is 0xAA: the top bit is the charging flag and the low seven bits the
            // percentage.
            status[8] = 0x80 | 42;  // charging, 42 %
            status[9] = 0x80;       // online
            status[10] = 60;
            status[11] = 0x80;
            push(collection, status);
        }
    }

private:
    // Set once the extra status report has been pushed, so later 0x51 writes get none.
    bool sent_ = false;
};

TEST_F(DongleManager, AStatusReportDuringAPairedWriteReachesTheCore) {
    // The default receiver is removed so the subclass can be added under the same name "rx".
    hidsim::bus().remove("rx");
    plugReceiver(std::make_shared<StatusDuringWriteDongle>());
    startAndWaitForThreeKeys();
    const std::string mouse = key_ + "_mouse";
    auto config = manager_->GetConfigData(mouse);
    ASSERT_TRUE(config);
    // Bumps FiringSpeed so the config differs from what the mouse holds; the cast wraps 255 to 0.
    config->FiringSpeed = static_cast<std::uint8_t>(config->FiringSpeed + 1);
    ASSERT_TRUE(manager_->SetConfigData(mouse, *config));

    // The status report arrived in the middle of the write, yet it must still reach the receiver's
    // entry with battery 42 and charging set.
    EXPECT_TRUE(recorder_.waitFor([&](const auto&, const auto& changes) {
        return std::any_of(changes.begin(), changes.end(), [&](const auto& c) {
            return c.path == key_ && c.info.Mouse.Battery == 42 && c.info.Mouse.Charge;
        });
    })) << "the receiver's status report was lost";
    EXPECT_EQ(manager_->GetDeviceData(key_)->Info->Mouse.Battery, 42);
}

TEST_F(DongleManager, AMouseOfflineAtStartGetsItsDeviceWhenItComesOnline) {
    // Set before Start, so the mouse is offline while the receiver is probed.
    rx_->withFirmware([](auto& fw) { fw.link(Slot::Mouse).online = false; });
    startAndWaitForThreeKeys();
    auto mouse = manager_->GetDeviceData(key_ + "_mouse");
    ASSERT_TRUE(mouse);
    // The entry exists but has neither device nor info, so a setter on it fails.
    EXPECT_FALSE(mouse->Device);
    EXPECT_FALSE(mouse->Info);
    EXPECT_FALSE(manager_->SetMode(key_ + "_mouse", 1));

    ASSERT_TRUE(rx_->setLink(Slot::Mouse, true, false, 70));
    // The three changes of the link coming online, after which the entry has a device and its
    // identity has been read.
    ASSERT_TRUE(recorder_.waitChanges(3));
    mouse = manager_->GetDeviceData(key_ + "_mouse");
    ASSERT_TRUE(mouse && mouse->Device && mouse->Info);
    EXPECT_EQ(mouse->Info->FWID, 0x00710243u);
    EXPECT_TRUE(manager_->SetMode(key_ + "_mouse", 1));
}

TEST_F(DongleManager, AReceiverSilentAboutItsKeyboardEntersWithItsMouseOnly) {
    hidsim::bus().remove("rx");
    // This receiver never answers the keyboard identity query, so the probe cannot learn of the
    // keyboard.
    rx_ = std::make_shared<hidsim::SimDongle>(hidsim::dongle::Options{.answerKeyboardID = false});
    rx_->pairMouse();
    hidsim::keyboards::Options kb;
    kb.fwid = kKBFWID;
    kb.fwVersion = 0x0104;
    rx_->pairVA73(kb);  // paired and online, but the receiver does not say so
    rx_->withFirmware([](auto& fw) {
        fw.link(Slot::Mouse).online = true;
        fw.link(Slot::Keyboard).online = true;
    });
    ASSERT_TRUE(hidsim::bus().add("rx", rx_));
    ASSERT_TRUE(manager_->Start().ok());
    key_ = receiverKey();
    ASSERT_TRUE(recorder_.waitLists(1));
    auto keys = recorder_.lists().front();
    std::sort(keys.begin(), keys.end());
    // Only the receiver and its mouse enter; no "_kb" entry is made for a keyboard the receiver
    // did not report.
    EXPECT_EQ(keys, (std::vector<std::string>{key_, key_ + "_mouse"}));
}

// The receiver drops off the bus and comes back on the same path between two passes: it is
// closed and opened afresh with its paired entries, so they answer again.
TEST_F(DongleManager, AReceiverRepluggedOnTheSamePathIsOpenedAgainWithItsPairedDevices) {
    startAndWaitForThreeKeys();
    // The handle from before the replug, kept so the test can tell a reopened receiver from the
    // old one.
    const auto before = manager_->GetDeviceData(key_)->Device;
    ASSERT_TRUE(hidsim::bus().replug("rx"));
    std::shared_ptr<DeviceData> receiver, mouse;
    test::eventually([&] {
        receiver = manager_->GetDeviceData(key_);
        mouse = manager_->GetDeviceData(key_ + "_mouse");
        return receiver && receiver->Device && receiver->Device != before && mouse && mouse->Device;
    });
    ASSERT_TRUE(receiver && receiver->Device && receiver->Device != before) << "still the handle from before";
    ASSERT_TRUE(mouse && mouse->Device);
    // A setter through the reopened mouse entry reaches the mouse firmware, so the new paired
    // device is live.
    EXPECT_TRUE(manager_->SetMode(key_ + "_mouse", 2));
    EXPECT_EQ(mouseFw([](auto& f) { return f.settings().mode; }), 2);
    EXPECT_TRUE(manager_->GetDeviceData(key_ + "_kb"));
}

// The keyboard identity's answers are lost while the receiver is probed: the receiver enters
// with its mouse, and a later pass asks again and adds the keyboard.
TEST_F(DongleManager, AKeyboardIdentityLostAtTheProbeIsAskedForAgainOnALaterPass) {
    // Three replies to the keyboard identity query are lost, one for each of the probe's three
    // attempts, so the first pass finds no keyboard.
    rx_->withFirmware([](auto& fw) { fw.loseReplies(hidsim::dongle::KeyboardID, 3); });
    ASSERT_TRUE(manager_->Start().ok());
    key_ = receiverKey();
    // The second list is the later pass that asked again and added the keyboard.
    ASSERT_TRUE(recorder_.waitLists(2));
    const auto lists = recorder_.lists();
    auto first = lists[0], second = lists[1];
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    EXPECT_EQ(first, (std::vector<std::string>{key_, key_ + "_mouse"}));
    EXPECT_EQ(second, (std::vector<std::string>{key_, key_ + "_kb", key_ + "_mouse"}));

    const auto kb = manager_->GetDeviceData(key_ + "_kb");
    ASSERT_TRUE(kb && kb->Device && kb->Info);
    EXPECT_EQ(kb->Model->ModelID, "0x00730028");
    EXPECT_EQ(kb->Info->FWID, kKBFWID);
    const auto receiver = manager_->GetDeviceData(key_);
    ASSERT_TRUE(receiver && receiver->Info);
    EXPECT_EQ(receiver->Info->KB.FWID, kKBFWID);
    // The keyboard's DeviceID is now known on the receiver's record and is copied into the
    // keyboard entry's record.
    EXPECT_NE(receiver->Info->KB.DeviceID, 0u);
    EXPECT_EQ(kb->Info->KB.DeviceID, receiver->Info->KB.DeviceID);
    // The keyboard entry added late is usable for setters.
    EXPECT_TRUE(manager_->SetLEDEffect(key_ + "_kb", {2, 0, 3, 1, 4, 0, 0}));
}

// The state the paired devices answer a setter with goes into their entries (what a page
// reload shows), with what the receiver says of them; nothing is pushed for it.
TEST_F(DongleManager, AfterASetterThePairedEntriesHoldTheDevicesState) {
    startAndWaitForThreeKeys();
    // The count of changes so far, to show below that the setters push none.
    const std::size_t changes = recorder_.changes().size();
    const LEDEffect lighting{2, 1, 3, 4, 5, 0, 0};
    ASSERT_TRUE(manager_->SetMode(key_ + "_mouse", 3));
    ASSERT_TRUE(manager_->SetLEDEffect(key_ + "_kb", lighting));
    std::shared_ptr<DeviceData> mouse, kb;
    test::eventually([&] {
        mouse = manager_->GetDeviceData(key_ + "_mouse");
        kb = manager_->GetDeviceData(key_ + "_kb");
        // Polls until both entries hold the state their device answered the setter with.
        return mouse->Info->Mode == 3 && kb->Info->LEDEffect == lighting;
    });
    EXPECT_EQ(mouse->Info->Mode, 3);
    EXPECT_EQ(mouse->Info->FWID, 0x00710243u);
    // The mouse's answer brings SensorInfo, which the receiver's own info leaves empty.
    ASSERT_TRUE(mouse->Info->SensorInfo);
    EXPECT_TRUE(mouse->Info->Mouse.Online);
    EXPECT_EQ(mouse->Info->Mouse.Battery, 90);
    EXPECT_EQ(mouse->Info->Mouse.DeviceID, 0x4D470531u);
    EXPECT_EQ(kb->Info->LEDEffect, lighting);
    EXPECT_EQ(kb->Info->FWID, kKBFWID);
    EXPECT_EQ(kb->Info->KB.Battery, 60);
    EXPECT_FALSE(kb->Info->DPILevels) << "a keyboard's state block has no DPI levels";
    // The entries were updated in place, but no change was recorded for it.
    EXPECT_EQ(recorder_.changes().size(), changes);
}

TEST_F(DongleManager, UnpluggingTheReceiverDropsBothPairedEntriesInTheSamePass) {
    startAndWaitForThreeKeys();
    hidsim::bus().unplug("rx");
    ASSERT_TRUE(recorder_.waitLists(2));
    const auto lists = recorder_.lists();
    // One pass removes the receiver and both paired entries, leaving the second list empty.
    EXPECT_TRUE(lists[1].empty());
    EXPECT_FALSE(manager_->GetDeviceData(key_ + "_mouse"));
    EXPECT_FALSE(manager_->GetDeviceData(key_ + "_kb"));

    // Plugging back on the same name brings all three entries again in the third list.
    hidsim::bus().plug("rx");
    ASSERT_TRUE(recorder_.waitLists(3));
    EXPECT_EQ(recorder_.lists()[2].size(), 3u);
}

}  // namespace
}  // namespace tovi::driver::testing
