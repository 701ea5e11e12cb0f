// A receiver's paired mouse and keyboard entries, with a test receiver that offers its
// paired devices the way the receiver family does.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json.h"
#include "driver/driver_list.h"
#include "driver/manager.h"
#include "tests/unit/manager/recorder.h"
#include "tests/unit/manager/test_devices.h"

namespace tovi::driver {
namespace {

using namespace std::chrono_literals;
using testing::PairedPartState;
using testing::Recorder;
using testing::TestDriver;
using testing::TestFirmware;
using Keys = std::vector<std::string>;

// The FWIDs the receiver reports for its paired mouse and keyboard; the model list maps them to
// 0xA1 and 0xA2, and that is how each paired entry gets its model.
constexpr std::uint32_t kPairedMouseFWID = 0x000A0001;
constexpr std::uint32_t kPairedKBFWID = 0x000A0002;

class PairedEntriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        hidsim::bus().reset();
        hidsim::bus().setFast(true);
        receiver = std::make_shared<TestFirmware>(kDongleID.ProductID, kDongleID.UsagePage,
                                                  0x000D0001, 0x0001, "rx");
        // Mouse online, keyboard offline: the keyboard entry must still be created, only without a
        // device or state.
        receiver->setPaired({kPairedMouseFWID, 0x0101, true}, {kPairedKBFWID, 0x0201, false});
        ASSERT_TRUE(hidsim::bus().add("rx", receiver));
        auto model = [](std::string id, std::string type, std::uint32_t fwid) {
            return std::make_shared<Model>(Model{std::move(id), "n", std::move(type), fwid, 0x0001});
        };
        // The dongle field is initialised before SetUp runs, so the manager is built with the
        // receiver driver already in place.
        manager = std::make_unique<Manager>(&rec, std::vector<std::shared_ptr<Driver>>{dongle}, 10ms);
        manager->SetModelList({model("0xD0", "Dongle", 0x000D0001),
                               model("0xA1", "Mouse_Game", kPairedMouseFWID),
                               model("0xA2", "Keyboard", kPairedKBFWID)});
        ASSERT_TRUE(manager->Start().ok());
        ASSERT_TRUE(rec.waitLists(1));
        // The first list already holds both paired entries, each named by the receiver's key plus
        // a suffix.
        ASSERT_EQ(rec.lists()[0], (Keys{"rx", "rx_kb", "rx_mouse"}));
    }
    void TearDown() override {
        // The manager goes first, so its devices close while the simulated receiver is still on
        // the bus.
        manager.reset();
        hidsim::bus().reset();
    }

    std::shared_ptr<TestDriver> dongle =
        std::make_shared<TestDriver>("Dongle", kDongleID, TestDriver::Kind::Receiver);
    std::shared_ptr<TestFirmware> receiver;
    Recorder rec;
    std::unique_ptr<Manager> manager;
};

TEST_F(PairedEntriesTest, CreatedWithTheReceiverOnlineOrNot) {
    const auto rx = manager->GetDeviceData("rx");
    const auto m = manager->GetDeviceData("rx_mouse");
    const auto kb = manager->GetDeviceData("rx_kb");
    ASSERT_TRUE(rx && m && kb);
    EXPECT_TRUE(m->RFDevice);
    EXPECT_EQ(m->Dongle, "rx");
    EXPECT_EQ(m->HID, rx->HID);
    EXPECT_EQ(m->Driver, rx->Driver);
    EXPECT_EQ(m->Model->ModelID, "0xA1");
    ASSERT_TRUE(m->Device && m->Info);
    // The test firmware answers the paired request with 3 for the mouse and 1 for the keyboard.
    EXPECT_EQ(m->Info->Mode, 3);  // read through the receiver
    // pairedInfo fills in only Mode, so this FWID and Online come from the receiver's identity
    // reply as the manager keeps it.
    EXPECT_EQ(m->Info->Mouse.FWID, kPairedMouseFWID);
    EXPECT_TRUE(m->Info->Mouse.Online);

    // Offline: an entry without device or state, whose operations answer false or none.
    EXPECT_EQ(kb->Model->ModelID, "0xA2");
    EXPECT_EQ(kb->Device, nullptr);
    EXPECT_EQ(kb->Info, nullptr);
    const std::string text = json::encode(*kb);
    EXPECT_NE(text.find(R"("Info":null,"Device":null,"RFDevice":true,"Dongle":"rx")"), std::string::npos)
        << text;
    EXPECT_NE(json::encode(*m).find(R"("Device":{},"RFDevice":true)"), std::string::npos);
    EXPECT_FALSE(manager->SetMode("rx_kb", 1));
    EXPECT_FALSE(manager->GetDPI("rx_kb"));
    EXPECT_EQ(manager->GetConfigData("rx_kb"), nullptr);
    // The paired mouse's SetMode succeeds whenever the receiver answers the paired request.
    EXPECT_TRUE(manager->SetMode("rx_mouse", 1));
}

TEST_F(PairedEntriesTest, StatusReportRefreshesPairedEntriesThenTheReceiver) {
    // Mouse online and charging at 40 %, keyboard now online at 77 %.
    ASSERT_TRUE(receiver->pushReport(testing::kStatus, {1, 1, 40, 1, 0, 77}));
    // TestDevice::read maps the body to Mouse Online, Charge and Battery, then KB Online, Charge
    // and Battery, and one status report yields three changes: each paired entry, then the
    // receiver.
    ASSERT_TRUE(rec.waitChanges(3));
    const auto changes = rec.changes();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].path, "rx_mouse");
    EXPECT_EQ(changes[0].info.Mouse.Battery, 40);
    EXPECT_EQ(changes[0].info.Mouse.FWID, kPairedMouseFWID);  // the receiver's stored view
    EXPECT_EQ(changes[1].path, "rx_kb");
    // Mode 1 is the firmware's paired reply for the keyboard, which the entry can only have after
    // it came online and got a device.
    EXPECT_EQ(changes[1].info.Mode, 1);
    EXPECT_EQ(changes[1].info.KB.Battery, 77);
    EXPECT_TRUE(changes[1].info.KB.Online);
    EXPECT_EQ(changes[2].path, "rx");
    EXPECT_EQ(changes[2].info.KB.Battery, 77);

    const auto rx = manager->GetDeviceData("rx");
    EXPECT_TRUE(rx->Info->KB.Online);
    EXPECT_EQ(rx->Info->KB.Battery, 77);
    EXPECT_EQ(rx->Info->KB.FWID, kPairedKBFWID);  // identity kept, only the state replaced
    const auto kb = manager->GetDeviceData("rx_kb");
    ASSERT_TRUE(kb->Device && kb->Info);
    EXPECT_TRUE(manager->SetMode("rx_kb", 1));
}

TEST_F(PairedEntriesTest, PairedMouseReportIsCompletedFromItsEntry) {
    // Body {2} sets Mode 2, and the reader sends it under the paired mouse key rather than the
    // receiver's path.
    ASSERT_TRUE(receiver->pushReport(testing::kPairedMouseState, {2}));
    ASSERT_TRUE(rec.waitChanges(1));
    const auto change = rec.changes().at(0);
    EXPECT_EQ(change.path, "rx_mouse");
    EXPECT_EQ(change.info.Mode, 2);
    // The report carries only the mode, so FWID and Online must be filled in from the stored mouse
    // entry.
    EXPECT_EQ(change.info.Mouse.FWID, kPairedMouseFWID);
    EXPECT_TRUE(change.info.Mouse.Online);
}

TEST_F(PairedEntriesTest, UnpluggingTheReceiverDropsItsPairedEntriesInTheSamePass) {
    ASSERT_TRUE(hidsim::bus().unplug("rx"));
    ASSERT_TRUE(rec.waitLists(2));
    // The second list is already empty: the receiver and both paired entries leave in one pass,
    // with no list in which the paired entries outlive the receiver.
    EXPECT_EQ(rec.lists()[1], Keys{});
    EXPECT_TRUE(manager->GetDeviceList().empty());
}

TEST_F(PairedEntriesTest, ReceiverWhoseReaderEndedTakesItsPairedEntriesAlong) {
    hidsim::Fault readError;
    readError.kind = hidsim::Fault::Kind::ReadError;
    // A single read error makes TestDevice::read break out, which ends the reader and clears
    // running_.
    readError.count = 1;
    ASSERT_TRUE(hidsim::bus().setFault("rx", readError));
    ASSERT_TRUE(rec.waitLists(3));
    const auto lists = rec.lists();
    EXPECT_EQ(lists[1], Keys{});
    // Three lists are expected: the initial one, an empty one when the manager drops the receiver
    // whose reader ended, and the reopened set.
    EXPECT_EQ(lists[2], (Keys{"rx", "rx_kb", "rx_mouse"}));
    // The new paired mouse works through the new receiver device.
    const auto rx = manager->GetDeviceData("rx");
    // IsRun reads running_, which only a started reader sets, so this shows the reopened device
    // runs its own reader.
    EXPECT_TRUE(rx->Device->IsRun());
    EXPECT_TRUE(manager->SetMode("rx_mouse", 1));
}

}  // namespace
}  // namespace tovi::driver
