#include "driver/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "driver/driver_list.h"
#include "tests/unit/support/eventually.h"
#include "tests/unit/manager/model_entry.h"
#include "tests/unit/manager/recorder.h"
#include "tests/unit/manager/test_devices.h"

namespace tovi::driver {
namespace {

using namespace std::chrono_literals;
using tovi::test::eventually;
using testing::Recorder;
using testing::TestDevice;
using testing::TestDriver;
using testing::TestFirmware;
using Keys = std::vector<std::string>;

constexpr std::uint32_t kMouseFWID = 0x00710243;
constexpr std::uint16_t kMouseVersion = 0x0102;

using testing::model;

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        hidsim::bus().reset();
        hidsim::bus().setFast(true);
    }
    void TearDown() override {
        manager.reset();
        hidsim::bus().reset();
    }

    void make(std::chrono::milliseconds interval = 10ms) {
        manager = std::make_unique<Manager>(&rec, std::vector<std::shared_ptr<Driver>>{boot, mouse, dongle},
                                            interval);
        manager->SetModelList(models);
    }

    std::shared_ptr<TestFirmware> plug(const std::string& name, HIDDeviceID id, std::uint32_t fwid,
                                       std::uint16_t version, std::uint16_t usagePage = 0,
                                       std::string path = "") {
        auto fw = std::make_shared<TestFirmware>(id.ProductID, usagePage ? usagePage : id.UsagePage,
                                                 fwid, version, std::move(path));
        EXPECT_TRUE(hidsim::bus().add(name, fw));
        return fw;
    }
    static std::string pathOf(const std::string& name) { return "sim/" + name + "/0"; }

    // The device the manager opened for use last (the probe's device is opened before it).
    static std::shared_ptr<TestDevice> lastOpened(TestDriver& driver) {
        auto all = driver.opened();
        return all.empty() ? nullptr : all.back();
    }

    ModelList models = {
        model("0x00000001", "Mouse_Game", kMouseFWID, kMouseVersion),
        model("0x000000B0", "Boot", 0x000B0000, 0x0001),
        model("0x000000D0", "Dongle", 0x000D0001, 0x0001),
    };
    std::shared_ptr<TestDriver> boot = std::make_shared<TestDriver>("BootV1", kBootV1ID, TestDriver::Kind::Boot);
    std::shared_ptr<TestDriver> mouse = std::make_shared<TestDriver>("Mouse", kMouseGameID, TestDriver::Kind::Reader);
    // A receiver without the paired-device link: the manager treats it as a plain receiver.
    std::shared_ptr<TestDriver> dongle = std::make_shared<TestDriver>("Dongle", kDongleID, TestDriver::Kind::Reader);
    Recorder rec;  // outlives the manager
    std::unique_ptr<Manager> manager;
};

TEST_F(ManagerTest, NoDeviceSendsNoListChangeEvenAfterTheFirstPass) {
    make();
    const auto before = hidsim::bus().enumerations();
    ASSERT_TRUE(manager->Start().ok());
    // A pass enumerates once per product ID of each driver: once the fourth has enumerated,
    // three passes have ended.
    std::uint64_t perPass = 0;
    for (const auto& d : {boot, mouse, dongle}) perPass += d->Info().IDTtable->size();
    ASSERT_TRUE(eventually([&] { return hidsim::bus().enumerations() >= before + 4 * perPass; }));
    ASSERT_TRUE(manager->Stop().ok());
    EXPECT_TRUE(rec.lists().empty());
    EXPECT_TRUE(manager->GetDeviceList().empty());
}

// The page asks for the list as soon as it is up: while the first pass still opens a slow
// mouse, the answer must not say that nothing is plugged in.
TEST_F(ManagerTest, DeviceListAskedDuringTheFirstPassWaitsForIt) {
    plug("m1", kMouseGameID, kMouseFWID, kMouseVersion);
    // The first pass held on the bus at its first write to the mouse, until the list is asked.
    hidsim::bus().hold("m1", hidsim::Bus::HoldPoint::Writes);
    make();
    ASSERT_TRUE(manager->Start().ok());
    ASSERT_TRUE(eventually([] { return hidsim::bus().holdState("m1", hidsim::Bus::HoldPoint::Writes).held > 0; }));
    auto asked = std::async(std::launch::async, [&] { return manager->GetDeviceList(); });
    EXPECT_EQ(asked.wait_for(100ms), std::future_status::timeout) << "answered while the first pass was held";
    EXPECT_EQ(hidsim::bus().release("m1"), 1u);
    const auto list = asked.get();
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(list.count(pathOf("m1")));
    ASSERT_TRUE(manager->Stop().ok());
}

TEST_F(ManagerTest, UnmatchedDeviceIsProbedEveryPassAndNeverListed) {
    auto fw = plug("stranger", kMouseGameID, 0x12345678, kMouseVersion);
    make();
    ASSERT_TRUE(manager->Start().ok());
    ASSERT_TRUE(eventually([&] { return fw->identityRequests() >= 3; }));
    ASSERT_TRUE(manager->Stop().ok());
    EXPECT_TRUE(rec.lists().empty());
    EXPECT_TRUE(manager->GetDeviceList().empty());
    // Every probe closed what it opened.
    for (const auto& d : mouse->opened()) EXPECT_FALSE(d->isOpen());
}

TEST_F(ManagerTest, MatchedDeviceIsOpenedStartedAndListedWithCopies) {
    plug("m1", kMouseGameID, kMouseFWID, kMouseVersion);
    make();
    ASSERT_TRUE(manager->Start().ok());
    ASSERT_TRUE(rec.waitLists(1));
    EXPECT_EQ(rec.lists()[0], Keys{pathOf("m1")});

    auto data = manager->GetDeviceData(pathOf("m1"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->Model->ModelID, "0x00000001");
    EXPECT_EQ(data->HID->Path, pathOf("m1"));
    ASSERT_TRUE(data->Info);
    EXPECT_EQ(data->Info->FWID, kMouseFWID);
    EXPECT_FALSE(data->RFDevice);
    ASSERT_TRUE(data->Device);
    EXPECT_TRUE(data->Device->IsRun());
    EXPECT_EQ(mouse->opened().size(), 2u);  // the probe, then the device kept

    // What the core gets are copies: changing them changes nothing in the manager.
    data->Info->FWID = 0;
    data->IsSet = true;
    auto again = manager->GetDeviceList().at(pathOf("m1"));
    EXPECT_EQ(again->Info->FWID, kMouseFWID);
    EXPECT_FALSE(again->IsSet);
    EXPECT_EQ(manager->GetDeviceData("sim/none/0"), nullptr);
}

TEST_F(ManagerTest, MockModelMatchesWiredAndBootLoaderButNeverAReceiver) {
    auto stray = model("0x0000FFFF", "Mouse_Office", 0x77777777, 0x0001);
    models.push_back(stray);
    plug("m1", kMouseGameID, 0x01010101, 0x0909);
    plug("b1", kBootV1ID, 0x02020202, 0x0808);
    auto rx = plug("r1", kDongleID, 0x03030303, 0x0707);
    make();
    manager->SetMockModel("0x0000FFFF");
    ASSERT_TRUE(manager->Start().ok());
    ASSERT_TRUE(rec.waitLists(1));
    ASSERT_TRUE(eventually([&] { return rx->identityRequests() >= 3; }));
    auto list = manager->GetDeviceList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.at(pathOf("m1"))->Model, stray);
    EXPECT_EQ(list.at(pathOf("b1"))->Model, stray);
    EXPECT_EQ(manager->GetBootCount("BootV1"), 1);
    EXPECT_EQ(manager->GetBootCount("Mouse"), 1);
    EXPECT_EQ(manager->GetBootCount("Dongle"), 0);
    EXPECT_EQ(rec.lists().size(), 1u);
}

TEST_F(ManagerTest, FuzzyMatchingComesBeforeTheIdentifier) {
    // The exact entry comes first in the list; fuzzy matching still takes the masked one.
    models = {model("0xexact", "Mouse_Game", 0x00710243, 0x0002),
              model("0xfuzzy", "Mouse_Game", 0x00710000, 0x0302)};
    plug("m1", kMouseGameID, 0x00710243, 0x0102);
    for (const bool fuzzy : {true, false}) {
        make();
        manager->SetFuzzyModel(fuzzy);
        ASSERT_TRUE(manager->Start().ok());
        ASSERT_TRUE(eventually([&] { return manager->GetDeviceData(pathOf("m1")) != nullptr; }));
        EXPECT_EQ(manager->GetDeviceData(pathOf("m1"))->Model->ModelID, fuzzy ? "0xfuzzy" : "0xexact");
        ASSERT_TRUE(manager->Stop().ok());
        manager.reset();
    }
}

TEST_F(ManagerTest, ReaderThatEndedIsClosedRemovedAndBackOnePassLater) {
    plug("m1", kMouseGameID, kMouseFWID, kMouseVersion);
    make();
    ASSERT_TRUE(manager->Start().ok());
    ASSERT_TRUE(rec.waitLists(1));
    auto first = lastOpened(*mouse);
    hidsim::Fault readError;
    readError.kind = hidsim::Fault::Kind::ReadError;
    readError.count = 1;
    ASSERT_TRUE(hidsim::bus().setFault("m1", readError));

    ASSERT_TRUE(rec.waitLists(3));
    EXPECT_EQ(rec.lists(), (std::vector<Keys>{{pathOf("m1")}, {}, {pathOf("m1")}}));
    EXPECT_FALSE(first->isOpen());
    EXPECT_EQ(first->stopCalls.load(), 0);  // its reader had ended: closed without Stop
    auto now = manager->GetDeviceData(pathOf("m1"));
    ASSERT_TRUE(now && now->Device);
    EXPECT_NE(now->Device.get(), first.get());
    EXPECT_TRUE(now->Device->IsRun());
}

TEST_F(ManagerTest, UnpluggedDeviceIsClosedAndDropped) {
    plug("m1", kMouseGameID, kMouseFWID, kMouseVersion);
    plug("m2", kMouseGameID, kMouseFWID, kMouseVersion);
    make();
    ASSERT_TRUE(manager->Start().ok());
    ASSERT_TRUE(rec.waitFor([&](const auto& lists, const auto&) {
        return !lists.empty() && lists.back().size() == 2;
    }));
    auto m1 = std::dynamic_pointer_cast<TestDevice>(manager->GetDeviceData(pathOf("m1"))->Device);
    auto m2 = std::dynamic_pointer_cast<TestDevice>(manager->GetDeviceData(pathOf("m2"))->Device);
    ASSERT_TRUE(m1 && m2);
    ASSERT_TRUE(hidsim::bus().unplug("m1"));
    ASSERT_TRUE(rec.waitFor([&](const auto& lists, const auto&) {
        return lists.back() == Keys{pathOf("m2")};
    }));
    EXPECT_EQ(m1->closeCalls.load(), 1);
    EXPECT_FALSE(m1->isOpen());
    EXPECT_TRUE(m2->isOpen());
    EXPECT_TRUE(m2->IsRun());
    EXPECT_EQ(manager->GetDeviceData(pathOf("m1")), nullptr);
}

TEST_F(ManagerTest, StopStopsRunningReadersAndClosesEndedOnesWithoutStop) {
    plug("m1", kMouseGameID, kMouseFWID, kMouseVersion);
    plug("m2", kMouseGameID, kMouseFWID, kMouseVersion);
    plug("b1", kBootV1ID, 0x000B0000, 0x0001);
    make(1h);  // one pass only: nothing reconciles before Stop
    ASSERT_TRUE(manager->Start().ok());
    EXPECT_EQ(manager->Start().message(), "Driver.Manager already started");
    ASSERT_TRUE(rec.waitLists(1));
    ASSERT_EQ(rec.lists()[0].size(), 3u);

    auto list = manager->GetDeviceList();
    auto m1 = std::dynamic_pointer_cast<TestDevice>(list.at(pathOf("m1"))->Device);
    auto m2 = std::dynamic_pointer_cast<TestDevice>(list.at(pathOf("m2"))->Device);
    auto b1 = std::dynamic_pointer_cast<TestDevice>(list.at(pathOf("b1"))->Device);
    ASSERT_TRUE(m1 && m2 && b1);
    EXPECT_FALSE(b1->IsRun());  // a boot loader is never started
    hidsim::Fault readError;
    readError.kind = hidsim::Fault::Kind::ReadError;
    readError.count = 1;
    ASSERT_TRUE(hidsim::bus().setFault("m1", readError));
    ASSERT_TRUE(eventually([&] { return !m1->IsRun(); }));

    ASSERT_TRUE(manager->Stop().ok());  // returns at once although the pass interval is long
    EXPECT_EQ(m1->stopCalls.load(), 0);
    EXPECT_EQ(m2->stopCalls.load(), 1);
    EXPECT_EQ(b1->stopCalls.load(), 0);
    for (const auto& d : {m1, m2, b1}) EXPECT_FALSE(d->isOpen());
    EXPECT_FALSE(m2->IsRun());
    EXPECT_EQ(manager->GetDeviceList().size(), 3u);  // the map stays
    EXPECT_EQ(manager->Stop().message(), "Driver.Manager already stopped");
    // A device operation on a closed device fails through the device.
    EXPECT_FALSE(manager->SetMode(pathOf("m2"), 1));
}

TEST_F(ManagerTest, FailedSetKeyDefineLeavesIsSet) {
    plug("m1", kMouseGameID, kMouseFWID, kMouseVersion);
    make();
    ASSERT_TRUE(manager->Start().ok());
    ASSERT_TRUE(rec.waitLists(1));
    const std::string key = pathOf("m1");
    hidsim::Fault refuse;
    refuse.kind = hidsim::Fault::Kind::StatusZero;
    ASSERT_TRUE(hidsim::bus().setFault("m1", refuse));
    EXPECT_FALSE(manager->SetKeyDefine(key, Profile{}));
    EXPECT_FALSE(manager->GetDeviceData(key)->IsSet);
    ASSERT_TRUE(hidsim::bus().clearFaults("m1"));
    EXPECT_TRUE(manager->SetKeyDefine(key, Profile{}));
    EXPECT_TRUE(manager->GetDeviceData(key)->IsSet);
    ASSERT_TRUE(hidsim::bus().setFault("m1", refuse));
    EXPECT_FALSE(manager->SetKeyDefine(key, Profile{}));
    EXPECT_TRUE(manager->GetDeviceData(key)->IsSet);  // never reset
}

TEST_F(ManagerTest, KnownPathIsKeptBeforeTheUsageTest) {
    plug("b1", kBootV1ID, 0x000B0000, 0x0001, 0, "boot/path");
    make(1h);
    ASSERT_TRUE(manager->Start().ok());
    ASSERT_TRUE(rec.waitLists(1));
    const auto known = manager->GetDeviceData("boot/path");
    ASSERT_TRUE(known);

    // Same path, now on a collection whose usage page no driver claims; plus a new device
    // with that usage page on another path.
    ASSERT_TRUE(hidsim::bus().remove("b1"));
    plug("b2", kBootV1ID, 0x000B0000, 0x0001, 0x0001, "boot/path");
    plug("b3", kBootV1ID, 0x000B0000, 0x0001, 0x0001);
    const DeviceMap next = manager->RefreshDevice();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next.at("boot/path")->HID, known->HID);  // the same entry, unchanged
}

TEST_F(ManagerTest, OpenForUseThatFailsIsRetriedOnTheNextPass) {
    plug("m1", kMouseGameID, kMouseFWID, kMouseVersion);
    mouse->failOpenAt = 2;  // 1 is the probe, 2 the open for use
    make();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(manager->Start().ok());
    ASSERT_TRUE(rec.waitLists(1));
    ASSERT_TRUE(manager->Stop().ok());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("hidapi: failed to open device\n"), std::string::npos) << out;
    // Listed once, with its device: never as an entry without one.
    EXPECT_EQ(rec.lists(), std::vector<Keys>{{pathOf("m1")}});
    EXPECT_EQ(mouse->opened().size(), 3u);  // probe, probe again, open
    EXPECT_TRUE(rec.lastMap().at(pathOf("m1"))->Device);
}

TEST_F(ManagerTest, FaultInThePassReportsPanicAndStopDoesNotWait) {
    plug("m1", kMouseGameID, kMouseFWID, kMouseVersion);
    mouse->throwOnOpen = true;
    make(1h);
    ASSERT_TRUE(manager->Start().ok());
    ASSERT_TRUE(eventually([&] { return rec.panics() == 1; }));
    EXPECT_EQ(manager->Start().message(), "Driver.Manager already started");
    EXPECT_TRUE(manager->Stop().ok());
    EXPECT_TRUE(rec.lists().empty());
}

TEST_F(ManagerTest, DeviceOperationsOnAnUnknownKeyAnswerFalseOrNone) {
    make();
    const std::string k = "sim/unknown/0";
    EXPECT_FALSE(manager->SetLEDEffect(k, {}));
    EXPECT_FALSE(manager->GetCustomLE(k));
    EXPECT_FALSE(manager->SetCustomLE(k, std::vector<LEDDefine>{}));
    EXPECT_FALSE(manager->SetMode(k, 1));
    EXPECT_FALSE(manager->GetDPI(k));
    EXPECT_FALSE(manager->SetDPI(k, std::vector<DPI>{}, std::vector<std::uint32_t>{0, 0, 0, 0}));
    EXPECT_FALSE(manager->SetReportRate(k, std::nullopt, std::nullopt));
    EXPECT_FALSE(manager->SetAdvanceSetting(k, {}));
    EXPECT_EQ(manager->GetConfigData(k), nullptr);
    EXPECT_FALSE(manager->SetConfigData(k, {}));
    EXPECT_FALSE(manager->SetKeyDefine(k, {}));
    EXPECT_FALSE(manager->Reset(k));
    EXPECT_FALSE(manager->UpgradeFireware(k, "/nonexistent/firmware.bin"));
    EXPECT_EQ(manager->GetBootDevice("BootV1"), nullptr);
    EXPECT_EQ(manager->GetBootCount("BootV1"), 0);
}

TEST_F(ManagerTest, PushedReportsAreCompletedAndDeliveredInOrder) {
    auto fw = plug("m1", kMouseGameID, kMouseFWID, kMouseVersion);
    make();
    ASSERT_TRUE(manager->Start().ok());
    ASSERT_TRUE(rec.waitLists(1));
    // Ignored: another kind of value, a null report, a key the map does not hold.
    manager->ReadData(pathOf("m1"), 5);
    manager->ReadData(pathOf("m1"), std::shared_ptr<DeviceInfo>{});
    manager->ReadData("sim/none/0", std::make_shared<DeviceInfo>());
    constexpr int kReports = 60;
    for (int i = 0; i < kReports; ++i) ASSERT_TRUE(fw->pushMode(static_cast<std::uint8_t>(i)));
    ASSERT_TRUE(rec.waitChanges(kReports));
    const auto changes = rec.changes();
    ASSERT_EQ(changes.size(), static_cast<std::size_t>(kReports));
    for (int i = 0; i < kReports; ++i) {
        EXPECT_EQ(changes[i].path, pathOf("m1"));
        EXPECT_EQ(changes[i].info.Mode, i);
        EXPECT_EQ(changes[i].info.FWID, kMouseFWID);
        EXPECT_EQ(changes[i].info.FWVersion, kMouseVersion);
        EXPECT_EQ(changes[i].info.SensorID, 0x42);
    }
}

// Core requests, pushed reports and hot-plug churn at once: nothing deadlocks, and under
// ThreadSanitizer nothing races.
TEST_F(ManagerTest, CoreRequestsDuringPassesAndHotPlugChurn) {
    constexpr int kMice = 4;
    std::vector<std::shared_ptr<TestFirmware>> fws;
    for (int i = 0; i < kMice; ++i)
        fws.push_back(plug("m" + std::to_string(i), kMouseGameID, kMouseFWID, kMouseVersion));
    plug("b1", kBootV1ID, 0x000B0000, 0x0001);
    make(5ms);
    ASSERT_TRUE(manager->Start().ok());
    ASSERT_TRUE(rec.waitFor([&](const auto& lists, const auto&) {
        return !lists.empty() && lists.back().size() == kMice + 1;
    }));

    std::atomic<bool> done{false};
    std::vector<std::thread> core;
    for (int t = 0; t < 4; ++t) {
        core.emplace_back([&, t] {
            for (int n = 0; !done; ++n) {
                const std::string key = pathOf("m" + std::to_string((n + t) % kMice));
                (void)manager->SetMode(key, static_cast<std::uint8_t>(n & 3));
                (void)manager->SetKeyDefine(key, Profile{});
                (void)manager->GetDeviceData(key);
                (void)manager->GetDeviceList();
                (void)manager->GetBootCount("BootV1");
            }
        });
    }
    std::thread churn([&] {
        for (int n = 0; n < 40; ++n) {
            const std::string name = "m" + std::to_string(n % kMice);
            (void)fws[n % kMice]->pushMode(static_cast<std::uint8_t>(n));
            (void)hidsim::bus().unplug(name);
            std::this_thread::sleep_for(3ms);
            (void)hidsim::bus().plug(name);
            std::this_thread::sleep_for(7ms);
        }
    });
    churn.join();
    done = true;
    for (auto& t : core) t.join();
    // Every mouse comes back once the churn is over.
    EXPECT_TRUE(eventually([&] { return manager->GetDeviceList().size() == kMice + 1; }));
    ASSERT_TRUE(manager->Stop().ok());
    for (const auto& d : mouse->opened()) EXPECT_FALSE(d->isOpen());
}

TEST(NewManager, StartsWithTheFamiliesBuiltSoFar) {
    hidsim::bus().reset();
    Recorder rec;
    auto m = NewManager(&rec);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->GetDeviceList().empty());
    EXPECT_EQ(m->Stop().message(), "Driver.Manager already stopped");
}

}  // namespace
}  // namespace tovi::driver
