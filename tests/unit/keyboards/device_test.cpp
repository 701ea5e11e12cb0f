// VA73Device and ZA9RDevice end to end: driver -> device -> hidapi stand-in -> simulated
// keyboard firmware.
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "driver/keyboards/va73_image.h"
#include "driver/keyboards/za9r_image.h"
#include "driver/keycodes.h"
#include "tests/unit/keyboards/keyboard_fixture.h"
#include "tests/unit/support/arrivals.h"
#include "tests/unit/support/eventually.h"

namespace tovi::driver::testing {
namespace {

using hidsim::Fault;
using namespace std::chrono_literals;

class KeyboardDevice : public SimKeyboardTest {
protected:
    void SetUp() override {
        SimKeyboardTest::SetUp();
        device_ = openDevice();
        ASSERT_TRUE(device_);
    }
    std::uint32_t colourAt(std::size_t i) {
        return firmware([&](auto& fw) {
            auto c = fw.colours();
            return c ? (*c)[i] : 0xFFFFFFFFu;
        });
    }
};

TEST_P(KeyboardDevice, DriverInfo) {
    const auto info = driver()->Info();
    EXPECT_EQ(info.Name, va73() ? "VA-73" : "ZA-9R");
    ASSERT_TRUE(info.IDTtable);
    ASSERT_EQ(info.IDTtable->size(), 1u);
    EXPECT_EQ((*info.IDTtable)[0].ProductID, productID());
    EXPECT_EQ((*info.IDTtable)[0].UsagePage, 0xFF0F);
}

TEST_P(KeyboardDevice, GetDeviceInfo) {
    clearTrace();
    auto info = device_->GetDeviceInfo();
    ASSERT_TRUE(info);
    const auto o = simOptions(family_);
    EXPECT_EQ(info->FWID, o.fwid);
    EXPECT_EQ(info->FWVersion, o.fwVersion);
    EXPECT_EQ(info->KB.DeviceID, va73() ? o.deviceID : 0u);
    EXPECT_FALSE(info->SensorInfo);
    EXPECT_FALSE(info->DPILevels);
    EXPECT_EQ(count(0x21), va73() ? 1u : 0u);
    EXPECT_EQ(count(0x20), 1u);
}

TEST_P(KeyboardDevice, SetKeyDefineReachesTheFirmware) {
    auto p = profileOf({{key(0, "0x0004"), key(119, "0x1205"), key(7, "0x8000", macro("1", 2))},
                        {key(1, "0x0029")}});
    p.KeySet->at(0)->at(2).Macro->Content->at(1) = step("Delay", "300");
    clearTrace();
    ASSERT_TRUE(device_->SetKeyDefine(p));
    auto layer = firmware([](auto& fw) { return fw.keyLayer(0); });
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->keys[0].code, 0x0004);
    EXPECT_EQ(layer->keys[119].code, 0x1205);
    ASSERT_TRUE(layer->keys[7].macro);
    EXPECT_EQ(layer->keys[7].macro->repeat, hidsim::keyboards::Repeat::WhileHeld);
    EXPECT_EQ(layer->keys[7].macro->steps,
              (std::vector<std::uint16_t>{0x2004, static_cast<std::uint16_t>(va73() ? 0xC096 : 0x4601)}));
    auto second = firmware([](auto& fw) { return fw.keyLayer(1); });
    if (va73()) {
        ASSERT_TRUE(second);
        EXPECT_EQ(second->keys[1].code, 0x0029);
        EXPECT_EQ(firmware([](auto& fw) { return fw.reloads(); }), 1u);
        EXPECT_EQ(sent(0x20).back()[2], 0x80);  // the reload request
    } else {
        EXPECT_FALSE(second);
        EXPECT_EQ(count(0x20), 0u);
        EXPECT_EQ(count(0x12), 0u);
        EXPECT_EQ(count(0x11), 70u);
        EXPECT_EQ(count(0x10), 14u);
    }
}

TEST_P(KeyboardDevice, UnchangedKeyImageCostsOnlyReads) {
    if (!va73()) GTEST_SKIP() << "the ZA-9R writes without comparing";
    const auto p = profileOf({{key(0, "0x0004")}, {}, {}, {}});
    ASSERT_TRUE(device_->SetKeyDefine(p));
    clearTrace();
    ASSERT_TRUE(device_->SetKeyDefine(p));
    EXPECT_EQ(count(0x12), 160u);
    EXPECT_EQ(count(0x20), 1u);
    EXPECT_EQ(sent().size(), 161u);
}

// One rule per family: the setter refuses, before sending anything, exactly the profiles its
// own encoder refuses, and writes exactly the encoder's bytes for every other one.
TEST_P(KeyboardDevice, TheKeySetterRefusesExactlyWhatItsEncoderRefuses) {
    const std::size_t tooMany = va73() ? 375 : 759;
    const std::size_t fits = va73() ? 374 : 758;
    struct Case {
        const char* what;
        Profile profile;
    };
    const Case cases[] = {
        {"plain keys", profileOf({{key(0, "0x0004"), key(119, "0x1205")}})},
        {"first two characters not looked at", profileOf({{key(3, "zz1234")}})},
        {"a macro filling the macro area", profileOf({{key(0, "0x8000", macro("0", fits))}})},
        {"0x8000 without a macro", profileOf({{key(2, "0x8000")}})},
        {"five key sets", profileOf({{key(0, "0x0004")}, {}, {}, {}, {}})},
        {"not four hex digits", profileOf({{key(0, "0x12G4")}})},
        {"seven characters", profileOf({{key(0, "0x12345")}})},
        {"a macro address", profileOf({{key(0, "0x8100")}})},
        {"index 120", profileOf({{key(1, "0x0005"), key(120, "0x0006")}})},
        {"a macro too long for the area", profileOf({{key(0, "0x8000", macro("0", tooMany)), key(1, "0x0005")}})},
        {"macro type 5", profileOf({{key(0, "0x8000", macro("5", 1))}})},
        {"play count 256", profileOf({{key(0, "0x8000", macro("0", 1, "256"))}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto encoded = va73() ? va73::encodeFlashData(newMacroOPMap(), c.profile)
                                    : za9r::encodeFlashData(newMacroOPMap(), c.profile);
        const std::size_t size = va73() ? va73::kKeyImageSize : za9r::kKeyTableSize;
        const auto before = firmware([&](auto& fw) { return fw.flash().read(0, size); });
        clearTrace();
        const bool written = device_->SetKeyDefine(c.profile);
        EXPECT_EQ(written, encoded.ok()) << encoded.error();
        if (!encoded.ok()) {
            EXPECT_TRUE(sent().empty());
            EXPECT_EQ(firmware([&](auto& fw) { return fw.flash().read(0, size); }), before);
            continue;
        }
        const std::vector<std::uint8_t> want(encoded->begin(), encoded->begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(firmware([&](auto& fw) { return fw.flash().read(0, size); }), want);
    }
}

// A "0x8000" key without a bound macro does nothing on every family (as on the mouse), rather
// than running whatever lies at flash address 0.
TEST_P(KeyboardDevice, AMacroKeyWithoutItsMacroIsWrittenAsDoingNothing) {
    ASSERT_TRUE(device_->SetKeyDefine(profileOf({{key(0, "0x0004"), key(5, "0x8000")}})));
    auto layer = firmware([](auto& fw) { return fw.keyLayer(0); });
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->keys[5].code, keycode::kDisabled);
    EXPECT_FALSE(layer->keys[5].macro);
    EXPECT_EQ(layer->keys[0].code, 0x0004);
}

TEST_P(KeyboardDevice, SettersRefuseWhatTheKeyboardCannotStoreWithoutSending) {
    clearTrace();
    EXPECT_FALSE(device_->SetKeyDefine(profileOf({{key(0, "0x12G4")}})));
    EXPECT_FALSE(device_->SetKeyDefine(profileOf({{key(0, "0x8000", macro("5", 1))}})));
    EXPECT_FALSE(device_->SetCustomLE(std::vector<LEDDefine>{{0, "ff0000"}}));
    EXPECT_FALSE(device_->SetLEDEffect({32, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(device_->SetLEDEffect({1, 0, 0, 0, 0, 1, 0}));
    EXPECT_FALSE(device_->SetLEDEffect({1, 0, 0, 0, 0, 0, 1}));
    EXPECT_FALSE(device_->SetLEDEffect({1, 2, 0, 0, 0, 0, 0}));
    if (va73()) {
        EXPECT_FALSE(device_->SetKeyDefine(profileOf({{}, {}, {}, {}, {}})));
    }
    EXPECT_TRUE(sent().empty());
}

TEST_P(KeyboardDevice, ColoursRoundTrip) {
    ASSERT_TRUE(device_->SetCustomLE(std::vector<LEDDefine>{{0, "#FFFFFF"}, {1, "#0000ff"}, {119, "#123456"}}));
    EXPECT_EQ(colourAt(0), 0xF8F8F8u);
    EXPECT_EQ(colourAt(1), 0x0000F8u);
    auto back = device_->GetCustomLE();
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 120u);
    EXPECT_EQ((*back)[0].Value, "#f8f8f8");
    EXPECT_EQ((*back)[119].Value, "#103050");
    EXPECT_EQ((*back)[50].Value, "#000000");

    // The same colours again: the VA-73 reads its one bank (10 reads) and writes nothing.
    clearTrace();
    ASSERT_TRUE(device_->SetCustomLE(std::vector<LEDDefine>{{0, "#FFFFFF"}, {1, "#0000ff"}, {119, "#123456"}}));
    if (va73()) {
        EXPECT_EQ(count(0x12), 10u);
        EXPECT_EQ(sent().size(), 10u);
    } else {
        EXPECT_EQ(count(0x10), 2u);
        EXPECT_EQ(count(0x12), 0u);
    }
    EXPECT_EQ(count(0x20), 0u);

    // An index beyond the keys cannot be stored: refused before anything is sent.
    clearTrace();
    EXPECT_FALSE(device_->SetCustomLE(std::vector<LEDDefine>{{120, "#ffffff"}, {2, "#ff0000"}}));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(colourAt(2), 0u);
}

TEST_P(KeyboardDevice, ColoursNeverWrittenReadAsNothing) {
    clearTrace();
    EXPECT_FALSE(device_->GetCustomLE());
    EXPECT_EQ(count(0x12), 10u);
}

TEST_P(KeyboardDevice, LightingResetAndBoot) {
    const LEDEffect le{4, 1, 3, 2, 5, 0, 0};
    ASSERT_TRUE(device_->SetLEDEffect(le));
    EXPECT_EQ(firmware([](auto& fw) { return fw.lighting(); }), (hidsim::keyboards::Lighting{4, 1, 3, 2, 5}));

    ASSERT_TRUE(device_->SetCustomLE(std::vector<LEDDefine>{{0, "#ffffff"}}));
    clearTrace();
    ASSERT_TRUE(device_->Reset());
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(firmware([](auto& fw) { return fw.resets(); }), 1u);
    EXPECT_FALSE(firmware([](auto& fw) { return fw.colours(); }));

    ASSERT_TRUE(device_->UpgradeFireware("ignored.bin", nullptr));
    EXPECT_TRUE(firmware([](auto& fw) { return fw.inBootLoader(); }));
}

TEST_P(KeyboardDevice, ResetWithoutAReplyIsTrueAndAWriteErrorFalse) {
    hidsim::bus().setFault("kb", {.kind = Fault::Kind::NoReply, .count = 1});
    EXPECT_EQ(device_->Reset(), true);
    hidsim::bus().setFault("kb", {.kind = Fault::Kind::WriteError, .count = 1});
    EXPECT_FALSE(device_->Reset());
}

TEST_P(KeyboardDevice, MouseOnlyOperationsAnswerFalseEvenClosed) {
    for (int closed = 0; closed < 2; ++closed) {
        clearTrace();
        EXPECT_FALSE(device_->SetMode(1));
        EXPECT_FALSE(device_->SetDPI(std::vector<DPI>{}, std::vector<std::uint32_t>{0, 0, 0, 0}));
        EXPECT_FALSE(device_->SetReportRate(std::nullopt, std::nullopt));
        EXPECT_FALSE(device_->SetAdvanceSetting({}));
        EXPECT_FALSE(device_->SetConfigData({}));
        EXPECT_FALSE(device_->GetDPI());
        EXPECT_FALSE(device_->GetConfigData());
        EXPECT_FALSE(device_->UpdateLE(std::nullopt));
        EXPECT_TRUE(sent().empty());
        if (closed == 0) {
            ASSERT_TRUE(device_->Close().ok());
        }
    }
}

TEST_P(KeyboardDevice, CloseTwiceAndEveryOperationAfterClose) {
    ASSERT_TRUE(device_->Close().ok());
    auto again = device_->Close();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.message(), "drvice already close");
    clearTrace();
    EXPECT_FALSE(device_->GetDeviceInfo());
    EXPECT_FALSE(device_->GetCustomLE());
    EXPECT_FALSE(device_->SetCustomLE(std::vector<LEDDefine>{}));
    EXPECT_FALSE(device_->SetKeyDefine(profileOf({{}})));
    EXPECT_FALSE(device_->SetLEDEffect({}));
    EXPECT_FALSE(device_->Reset());
    EXPECT_FALSE(device_->UpgradeFireware("", nullptr));
    EXPECT_TRUE(sent().empty());
}

TEST_P(KeyboardDevice, StartStopAndIsRun) {
    Reports reports;
    EXPECT_TRUE(device_->Stop().ok());  // never started: returns at once
    EXPECT_FALSE(device_->IsRun());
    ASSERT_TRUE(device_->Start(&reports).ok());
    auto twice = device_->Start(&reports);
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.message(), "device already started");
    EXPECT_TRUE(device_->IsRun());
    EXPECT_TRUE(device_->Stop().ok());
    EXPECT_FALSE(device_->IsRun());
    ASSERT_TRUE(device_->Start(&reports).ok());
    EXPECT_TRUE(device_->IsRun());
    // Operations go through while the reader runs.
    EXPECT_TRUE(device_->GetDeviceInfo());
    EXPECT_TRUE(device_->SetLEDEffect({1, 0, 2, 3, 4, 0, 0}));
    EXPECT_TRUE(device_->Stop().ok());
}

// A notifier that keeps the reader's thread at its first report until let go, as a loaded
// machine may keep that thread from running.
class HeldFirstReport : public DeviceNotifier {
public:
    ~HeldFirstReport() override { letGo(); }
    void Panic() override {}
    void ReadData(const std::string&, std::any) override {
        if (!first_.exchange(false)) return;
        entered_.set_value();
        held_.wait();
    }
    std::future<void> entered() { return entered_.get_future(); }
    void letGo() {
        if (!released_.exchange(true)) letGo_.set_value();
    }

private:
    std::atomic<bool> first_{true};
    std::promise<void> entered_;
    std::promise<void> letGo_;
    std::shared_future<void> held_ = letGo_.get_future().share();
    std::atomic<bool> released_{false};
};

TEST_P(KeyboardDevice, AReplyIsWaitedForWhileTheReaderCouldNotRead) {
    // The keyboard answers at once, but its reply sits unread for three times the command's
    // time-out, while the reader is held: a time-out says nothing while the reader has not read
    // since the request.
    HeldFirstReport reports;
    auto entered = reports.entered();
    ASSERT_TRUE(device_->Start(&reports).ok());
    ASSERT_TRUE(kb_->userSetLighting({7, 0, 1, 2, 3}));
    ASSERT_EQ(entered.wait_for(30s), std::future_status::ready);
    const auto written = hidsim::bus().trace().size();
    auto info = std::async(std::launch::async, [&] { return device_->GetDeviceInfo() != nullptr; });
    EXPECT_TRUE(test::eventually([&] { return hidsim::bus().trace().size() > written; })) << "a request is out";
    // Held for a while longer (never shorter than asked, however loaded the machine; well within
    // how long a command waits for a reader that has not read since its request).
    std::this_thread::sleep_for(300ms);
    reports.letGo();
    EXPECT_TRUE(info.get());
    EXPECT_TRUE(device_->Stop().ok());
}

TEST_P(KeyboardDevice, ReaderForwardsOnlyDeviceInformationReports) {
    Reports reports;
    ASSERT_TRUE(device_->Start(&reports).ok());
    const std::uint8_t id = va73() ? 0x0E : 0x0F;
    std::vector<std::uint8_t> other(32, 0);
    other[0] = id;
    other[1] = 0x21;
    hidsim::bus().push("kb", 1, other);
    other[0] = static_cast<std::uint8_t>(id ^ 1);
    other[1] = 0x20;
    hidsim::bus().push("kb", 1, other);
    hidsim::bus().push("kb", 1, std::vector<std::uint8_t>{id, 0x20, 1});
    ASSERT_TRUE(kb_->userSetLighting({7, 0, 1, 2, 3}));
    // The reader reads in order: by the time it forwards this report it has read, and dropped,
    // every one pushed before it.
    ASSERT_TRUE(reports.waitFor(1));
    const auto got = reports.got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, vendorRecord()->Path);
    EXPECT_EQ(got[0].second.LEDEffect, (LEDEffect{7, 0, 1, 2, 3, 0, 0}));
    if (va73()) {
        EXPECT_EQ(got[0].second.KB.DeviceID, simOptions(family_).deviceID);
        ASSERT_TRUE(kb_->userSelectMode(2));
        ASSERT_TRUE(reports.waitFor(2));
        EXPECT_EQ(reports.got()[1].second.Mode, 2);
    } else {
        EXPECT_EQ(got[0].second.FWID, simOptions(family_).fwid);
    }
    EXPECT_TRUE(device_->Stop().ok());
    EXPECT_EQ(reports.panics(), 0);
}

TEST_P(KeyboardDevice, Unplug) {
    Reports reports;
    ASSERT_TRUE(device_->Start(&reports).ok());
    hidsim::bus().unplug("kb");
    // Both families' readers end by themselves once the keyboard has left the bus (the ZA-9R's
    // survives other read errors); the manager drops the device on its next pass.
    test::eventually([&] { return !(device_->IsRun()); });
    EXPECT_FALSE(device_->IsRun());
    EXPECT_FALSE(device_->GetDeviceInfo());
    EXPECT_TRUE(device_->Stop().ok());
    EXPECT_FALSE(device_->IsRun());
    EXPECT_TRUE(reports.got().empty());
    EXPECT_EQ(reports.panics(), 0);
}

// Read errors that do not say the keyboard is gone: the ZA-9R's reader reads on, the VA-73's
// ends.
TEST_P(KeyboardDevice, ReadErrorsWhileStillOnTheBus) {
    Reports reports;
    ASSERT_TRUE(device_->Start(&reports).ok());
    hidsim::bus().setFault("kb", {.kind = Fault::Kind::ReadError, .count = 3});
    if (va73()) {
        test::eventually([&] { return !(device_->IsRun()); });
        EXPECT_FALSE(device_->IsRun());
    } else {
        // Only the reader reads: once the fault is spent, it has met all three errors.
        EXPECT_TRUE(test::eventually([&] { return hidsim::bus().faults("kb").empty() || !device_->IsRun(); }));
        EXPECT_TRUE(device_->IsRun());
        // It reads on: a report the keyboard sends after them is forwarded, a command answered.
        ASSERT_TRUE(kb_->userSetLighting({7, 0, 1, 2, 3}));
        EXPECT_TRUE(reports.waitFor(1));
        EXPECT_TRUE(device_->GetDeviceInfo());
        EXPECT_TRUE(device_->IsRun());
    }
    EXPECT_TRUE(device_->Stop().ok());
    EXPECT_EQ(reports.panics(), 0);
}

TEST_P(KeyboardDevice, ReaderOfAClosedDeviceStillStops) {
    Reports reports;
    ASSERT_TRUE(device_->Start(&reports).ok());
    ASSERT_TRUE(kb_->userSetLighting({7, 0, 1, 2, 3}));  // its report names the reader's thread
    ASSERT_TRUE(reports.waitFor(1));
    ASSERT_TRUE(device_->Close().ok());
    // Close waited for the read in progress: from here on the reader's thread sleeps only in its
    // pause on finding no handle. Twice, and it has gone round at least once.
    const auto sleeps = test::threadSleeps(reports.reader());
    EXPECT_TRUE(test::eventually([&] { return !device_->IsRun() || test::threadSleeps(reports.reader()) >= sleeps + 2; }));
    EXPECT_TRUE(device_->IsRun());
    EXPECT_TRUE(device_->Stop().ok());
    EXPECT_FALSE(device_->IsRun());
}

// No reply, a late reply and an unplug mid-write each answer false, without hanging.
TEST_P(KeyboardDevice, FaultsGiveFalseWithoutHanging) {
    const auto p = profileOf({{key(0, "0x0004")}});
    const std::vector<LEDDefine> colours{{0, "#ffffff"}};

    hidsim::bus().setFault("kb", {.kind = Fault::Kind::NoReply, .count = 1});
    EXPECT_FALSE(device_->GetDeviceInfo());
    hidsim::bus().setFault("kb", {.kind = Fault::Kind::NoReply, .count = 1});
    EXPECT_FALSE(device_->GetCustomLE());
    // The reply held on the bus until the command has given up on it: late.
    hidsim::bus().hold("kb", hidsim::Bus::HoldPoint::Reports);
    EXPECT_FALSE(device_->SetLEDEffect({1, 0, 0, 0, 0, 0, 0}));
    hidsim::bus().clearFaults("kb");
    EXPECT_EQ(hidsim::bus().release("kb"), 1u);
    // The late reply, once it waits to be read, is drained before the next command, never
    // taken for its answer.
    EXPECT_GT(test::arrivals(vendorRecord()->Path), 0u) << "the late reply waits to be read";
    EXPECT_TRUE(device_->GetDeviceInfo());

    auto run = std::async(std::launch::async, [&] {
        hidsim::bus().setFault("kb", {.kind = Fault::Kind::UnplugAfterWrites, .count = 1, .writes = 25});
        return device_->SetKeyDefine(p);
    });
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(run.get());
    EXPECT_FALSE(device_->SetCustomLE(colours));
    EXPECT_FALSE(device_->GetDeviceInfo());
}

INSTANTIATE_TEST_SUITE_P(Families, KeyboardDevice, ::testing::Values(Family::VA73, Family::ZA9R), familyName);

// A ZA-9R that tells its state (a device-information report) as soon as it is reset, ahead of
// its reply to the reset.
class TellsItsStateOnReset : public hidsim::SimKeyboard {
public:
    static constexpr std::uint32_t kFWID = 0x44332211;
    TellsItsStateOnReset() : SimKeyboard(Family::ZA9R, simOptions(Family::ZA9R)) {}

protected:
    void onOutputReport(int collection, std::span<const std::uint8_t> report) override {
        if (report.size() > 1 && report[1] == 0x1F) {
            std::vector<std::uint8_t> state(32, 0);
            state[0] = 0x0F;
            state[1] = 0x20;
            for (std::size_t i = 0; i < 4; ++i) state[14 + i] = static_cast<std::uint8_t>(kFWID >> (8 * i));
            push(collection, state);
        }
        SimKeyboard::onOutputReport(collection, report);
    }
};

// The reset's reply is told by its echo: a report the keyboard sends while the reset waits
// reaches the reader's handler instead of being taken for the reply.
TEST(ZA9RReset, AReportSentWhileTheResetWaitsReachesTheCore) {
    hidsim::bus().reset();
    hidsim::bus().setFast(true);
    auto kb = std::make_shared<TellsItsStateOnReset>();
    ASSERT_TRUE(hidsim::bus().add("kb", kb));
    std::shared_ptr<HIDDeviceInfo> record;
    for (const auto& r : hid::enumerate(0x32C2, 0x0015))
        if (r.UsagePage == 0xFF0F) record = std::make_shared<HIDDeviceInfo>(r);
    ASSERT_TRUE(record);
    auto opened = std::make_shared<ZA9RDriver>()->Open(record);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto device = opened.value();
    Reports reports;
    ASSERT_TRUE(device->Start(&reports).ok());

    EXPECT_TRUE(device->Reset());
    ASSERT_TRUE(reports.waitFor(1)) << "the keyboard's report was taken for the reset's reply";
    EXPECT_EQ(reports.got()[0].second.FWID, TellsItsStateOnReset::kFWID);
    EXPECT_EQ(kb->withFirmware([](auto& fw) { return fw.resets(); }), 1u);

    EXPECT_TRUE(device->Stop().ok());
    device.reset();
    EXPECT_TRUE(kb->errors().empty());
    hidsim::bus().reset();
}

}  // namespace
}  // namespace tovi::driver::testing
