// MouseGameDevice end to end: driver -> device -> hidapi stand-in -> simulated mouse firmware.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "driver/keycodes.h"
#include "tests/hidsim/firmware/mouse_game/mouse_game_firmware.h"
#include "tests/unit/mouse_game/mouse_fixture.h"
#include "tests/unit/support/arrivals.h"
#include "tests/unit/support/eventually.h"
#include "tests/unit/support/thread_sleeps.h"

namespace tovi::driver::testing {
namespace {

using hidsim::Fault;
using namespace std::chrono_literals;

// Records what a reader forwards; lets a test wait for it.
class Reports : public DeviceNotifier {
public:
    void Panic() override {
        std::lock_guard g(m_);
        ++panics_;
    }
    // Runs on the reader's thread, so it records that thread's id for the tests that watch the
    // reader sleep. Only a non-null shared_ptr<DeviceInfo> payload is kept; any other payload is
    // only tallied in other_.
    void ReadData(const std::string& path, std::any data) override {
        std::lock_guard g(m_);
        reader_ = test::currentThreadId();
        if (auto* info = std::any_cast<std::shared_ptr<DeviceInfo>>(&data); info && *info) {
            got_.push_back({path, **info});
        } else {
            ++other_;
        }
        // Wakes waitFor on every call, even for payloads it did not keep; the wait predicate
        // checks the count again.
        cv_.notify_all();
    }
    bool waitFor(std::size_t n) {
        std::unique_lock g(m_);
        // Waits up to ten seconds for at least n kept reports, so a test gets false instead of
        // hanging when none arrive.
        return cv_.wait_for(g, 10s, [&] { return got_.size() >= n; });
    }
    std::vector<std::pair<std::string, DeviceInfo>> got() {
        std::lock_guard g(m_);
        // Returns a copy, so callers inspect it without holding the lock while the reader keeps
        // adding.
        return got_;
    }
    // The thread that forwarded the last report: the reader's.
    pid_t reader() {
        std::lock_guard g(m_);
        return reader_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, DeviceInfo>> got_;
    // Zero until the first ReadData.
    pid_t reader_ = 0;
    int other_ = 0;
    int panics_ = 0;
};

// Holds the reader in its hand-over of the first report until let go.
class HeldReports : public DeviceNotifier {
public:
    void Panic() override {}
    // Blocks the reader thread inside its hand-over until release(). released_ is never reset, so
    // every later report passes straight through.
    void ReadData(const std::string&, std::any) override {
        std::unique_lock g(m_);
        held_ = true;
        cv_.notify_all();
        cv_.wait(g, [&] { return released_; });
    }
    bool held() {
        std::unique_lock g(m_);
        // Waits up to thirty seconds for the reader to arrive in ReadData; false means no report
        // was ever handed on.
        return cv_.wait_for(g, 30s, [&] { return held_; });
    }
    void release() {
        {
            // The flag is set under the lock before the notify, so the waiting reader cannot miss
            // it.
            std::lock_guard g(m_);
            released_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
    bool released_ = false;
};

// Only the step's type and code are set; its second and fourth members stay empty.
MacroContent step(const char* type, const char* code) { return {type, "", code, ""}; }

KeyDefine key(std::uint32_t index, const char* value, std::shared_ptr<MacroDefine> macro = nullptr) {
    KeyDefine k;
    k.Index = index;
    k.Value = value;
    // Macro stays null for plain keys; expectLayersEqual treats a slot as a macro only when Value
    // is "0x8000" and a macro is attached.
    k.Macro = std::move(macro);
    return k;
}

// Layer 0 holds plain keys and a counted macro on slot 2. Layer 1 holds a while-held macro on slot
// 3 and an explicit 0xFFFF on slot 5, which reads back the same as an unassigned slot.
Profile sampleProfile() {
    auto countMacro = std::make_shared<MacroDefine>();
    // Type "0" repeats by count, so Cycles "5" is what expectLayersEqual compares with the
    // firmware's play count.
    countMacro->Type = "0";
    countMacro->Cycles = "5";
    countMacro->Content = std::vector<MacroContent>{step("KeyDown", "KeyA"), step("Delay", "20"), step("KeyUp", "KeyA")};
    auto heldMacro = std::make_shared<MacroDefine>();
    heldMacro->Type = "1";
    heldMacro->Cycles = "1";
    heldMacro->Content = std::vector<MacroContent>{step("MouseDown", "0"), step("MouseUp", "0")};

    Profile p;
    p.KeySet = std::vector<List<KeyDefine>>{};
    p.KeySet->push_back(std::vector<KeyDefine>{key(0, "0x4181"), key(1, "0x4182"), key(2, "0x8000", countMacro),
                                               key(7, "0x3104"), key(11, "0x4802")});
    p.KeySet->push_back(std::vector<KeyDefine>{key(0, "0x50E9"), key(3, "0x8000", heldMacro), key(5, "0xFFFF")});
    return p;
}

class MouseDevice : public SimMouse {
protected:
    void SetUp() override {
        SimMouse::SetUp();
        device_ = openDevice();
        ASSERT_TRUE(device_);
        // Cleared after opening, so each test's sent() and count() see only the commands it
        // triggers itself.
        clearTrace();
    }
    // Every slot of the firmware's decoded layers matches the profile's key sets.
    void expectLayersEqual(const Profile& p) {
        for (std::size_t mode = 0; mode < 4; ++mode) {
            // A layer must exist exactly when the profile has a key set for that mode; modes 2 and
            // 3 of sampleProfile must have none.
            const bool present = p.KeySet && mode < p.KeySet->size();
            const auto layer = firmware([&](auto& fw) { return fw.keyLayers()[mode]; });
            ASSERT_EQ(layer.has_value(), present) << "mode " << mode;
            if (!present) continue;
            std::array<std::optional<KeyDefine>, 12> want;
            // Slots the profile leaves out must read back as 0xFFFF; if an index appears twice,
            // the later entry is the one expected.
            for (const auto& k : *(*p.KeySet)[mode]) want[k.Index] = k;
            for (std::size_t i = 0; i < 12; ++i) {
                const auto& got = layer->keys[i];
                if (!want[i]) {
                    EXPECT_EQ(got.code, 0xFFFF) << "mode " << mode << " slot " << i;
                    continue;
                }
                const auto& k = *want[i];
                // Macro slots are compared by step count and repeat kind: Type "1" maps to
                // WhileHeld and anything else to Count. Only Type "0" has its play count checked
                // against Cycles.
                if (k.Value == "0x8000" && k.Macro) {
                    ASSERT_TRUE(got.macro.has_value()) << "mode " << mode << " slot " << i;
                    EXPECT_EQ(got.macro->steps.size(), k.Macro->Content->size());
                    EXPECT_EQ(got.macro->repeat, k.Macro->Type == "1" ? hidsim::mouse_game::MacroRepeat::WhileHeld
                                                                      : hidsim::mouse_game::MacroRepeat::Count);
                    if (k.Macro->Type == "0") {
                        EXPECT_EQ(got.macro->playCount, std::stoi(k.Macro->Cycles));
                    }
                } else {
                    // Plain keys compare their hex Value as a number, so "0x4181" must read back
                    // as 0x4181.
                    EXPECT_EQ(got.code, std::stoul(k.Value, nullptr, 16)) << "mode " << mode << " slot " << i;
                }
            }
        }
    }
};

// ---- driver ----

TEST_F(SimMouse, DriverInfoAndOpen) {
    auto a = driver_->Info();
    // Two calls compared as JSON show Info builds the same description each time.
    auto b = driver_->Info();
    EXPECT_EQ(a.Name, "Mouse");
    ASSERT_TRUE(a.IDTtable && a.IDTtable->size() == 1);
    const auto& id = a.IDTtable->front();
    EXPECT_EQ(id.VendorID, 0x32C2);
    EXPECT_EQ(id.ProductID, 0x0024);
    EXPECT_EQ(id.UsagePage, 0xFF0F);
    EXPECT_EQ(id.Usage, 1);
    EXPECT_EQ(json::encode(a), json::encode(b));

    // A path no simulated device answers makes Open fail with the message checked below rather
    // than return a device.
    auto missing = std::make_shared<HIDDeviceInfo>();
    missing->Path = "sim/nothing/1";
    auto opened = driver_->Open(missing);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "hidapi: failed to open device");

    // Opening a real record neither starts the reader nor sends any command.
    auto device = openDevice();
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->IsRun()) << "opened without a reader";
    EXPECT_TRUE(sent().empty()) << "opening sends nothing";
}

// ---- identity and state ----

TEST_F(MouseDevice, GetDeviceInfoCombinesModelStateAndSensor) {
    auto info = device_->GetDeviceInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->FWID, 0x00710243u);
    EXPECT_EQ(info->FWVersion, 0x0302);
    EXPECT_EQ(info->RealFWID, 0u);
    EXPECT_EQ(info->SensorID, 0x11);
    EXPECT_EQ(info->Mouse.DeviceID, 0x4D470531u);
    ASSERT_NE(info->SensorInfo, nullptr);
    EXPECT_EQ(info->SensorInfo->DPIType, 2);
    ASSERT_TRUE(info->SensorInfo->DPIs);
    // DPIType 2 comes with a fetched step table: 60 entries, the last one 200 + 59 * 200 = 12000
    // DPI.
    EXPECT_EQ(info->SensorInfo->DPIs->size(), 60u);
    EXPECT_EQ(info->SensorInfo->DPIs->back().DPI, 200 + 59 * 200);
    EXPECT_EQ(*info->DPILevels, (std::vector<std::uint32_t>{2, 2, 2, 2}));
    EXPECT_EQ(info->LEDEffect, (LEDEffect{4, 0, 5, 3, 0, 0, 0}));
}

TEST_F(MouseDevice, SensorWithoutATableHasNoSteps) {
    hidsim::mouse_game::Options o;
    // With table type 3, the step-table command is never sent, and DPIs stays unset.
    o.dpiTable.type = 3;
    plugMouse(o);
    device_ = openDevice();
    auto info = device_->GetDeviceInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->SensorInfo->DPIType, 3);
    EXPECT_FALSE(info->SensorInfo->DPIs.has_value());
    EXPECT_EQ(count(0x23), 0u);
}

TEST_F(MouseDevice, GetDPIGivesTheEightRegisterValues) {
    // All eight registers come back, register 7 reading 0xFF. Only Value is filled, so Level stays
    // 0.
    auto dpis = device_->GetDPI();
    ASSERT_TRUE(dpis);
    ASSERT_EQ(dpis->size(), 8u);
    EXPECT_EQ((*dpis)[0].Value, 5);
    EXPECT_EQ((*dpis)[7].Value, 0xFF);
    EXPECT_EQ((*dpis)[3].Level, 0);
}

// ---- every setter changes the firmware's state ----

TEST_F(MouseDevice, EverySetterReachesTheFirmware) {
    namespace fw = hidsim::mouse_game;

    EXPECT_TRUE(device_->SetMode(2));
    EXPECT_EQ(firmware([](auto& f) { return f.settings().mode; }), 2);

    std::vector<DPI> five;
    // Five steps fill registers 0-4, and the last three become 0xFF.
    for (std::uint8_t v : {10, 20, 30, 40, 50}) five.push_back(DPI{0, 0, v});
    // The four levels go one per mode, so mode 3 ends at level 4.
    EXPECT_TRUE(device_->SetDPI(five, std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(firmware([](auto& f) { return f.settings().dpiValues; }),
              (std::array<std::uint8_t, 8>{10, 20, 30, 40, 50, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(firmware([](auto& f) { return f.settings().modes[3].dpiLevel; }), 4);

    // The refusal cases name the first list cable rates and the second radio rates. Mode 1's
    // expected settings join its level 2 from the SetDPI above with its entries 1 and 2 from these
    // lists.
    EXPECT_TRUE(device_->SetReportRate(std::vector<std::uint32_t>{0, 1, 2, 3}, std::vector<std::uint32_t>{3, 2, 1, 0}));
    EXPECT_EQ(firmware([](auto& f) { return f.settings().modes[1]; }), (fw::ModeSettings{2, 1, 2}));

    AdvanceSetting adv{1, 2, 3, 4, 3, true, true, false, false};
    EXPECT_TRUE(device_->SetAdvanceSetting(adv));
    EXPECT_EQ(firmware([](auto& f) { return f.settings().advanced; }), (fw::Advanced{1, 2, 3, 4, 3, true, true, false, false}));

    // Only the first five LEDEffect members are stored; the refusal cases require the last two to
    // be zero.
    LEDEffect le{0x11, 1, 7, 2, 6, 0, 0};
    EXPECT_TRUE(device_->SetLEDEffect(le));
    EXPECT_EQ(firmware([](auto& f) { return f.settings().lighting; }), (fw::Lighting{0x11, 1, 7, 2, 6}));

    // The config is read, three fields are changed and the block is written back, so bytes no
    // field covers keep what the device held.
    auto config = device_->GetConfigData();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->FiringSpeed, 10);
    EXPECT_EQ((*config->DPILEDs)[1].Value, "#00ff00");
    const auto before = firmware([](auto& f) { return f.config().bytes; });
    config->FiringSpeed = 42;
    config->SnipeDPIPlus.Value = 7;
    (*config->LEColors)[2].Value = "#123456";
    EXPECT_TRUE(device_->SetConfigData(*config));
    const auto after = firmware([](auto& f) { return f.config(); });
    EXPECT_EQ(after.firingSpeed(), 42);
    EXPECT_EQ(after.snipeUpValue(), 7);
    EXPECT_EQ(after.lightingColor(2), (hidsim::mouse_game::Rgb{0x12, 0x34, 0x56}));
    EXPECT_EQ(after.bytes[0x80], before[0x80]) << "bytes the program does not build keep the device's value";

    const auto profile = sampleProfile();
    EXPECT_TRUE(device_->SetKeyDefine(profile));
    expectLayersEqual(profile);

    // Reset counts as done when the firmware records one reset and more reloads than before.
    const auto reloads = firmware([](auto& f) { return f.reloads(); });
    EXPECT_TRUE(device_->Reset());
    EXPECT_EQ(firmware([](auto& f) { return f.resets(); }), 1u);
    EXPECT_GT(firmware([](auto& f) { return f.reloads(); }), reloads);

    // Keep the mouse on the bus after it accepted the boot command: the test checks the
    // answer, not how soon the device leaves.
    mouse_->setBootHook([](hidsim::SimMouseGame&) {});
    // The call answers true even though the path names no file.
    EXPECT_TRUE(device_->UpgradeFireware("/no/such/firmware.bin", nullptr));
    EXPECT_TRUE(firmware([](auto& f) { return f.inBootLoader(); }));
}

TEST_F(MouseDevice, UnchangedKeyImageCostsOnlyReadsAndTheReload) {
    const auto profile = sampleProfile();
    ASSERT_TRUE(device_->SetKeyDefine(profile));
    clearTrace();
    // A second write of the same profile still reads the image, 160 0x12 commands, but sends no
    // 0x10, 0x11 or 0x13 and a single 0x20.
    ASSERT_TRUE(device_->SetKeyDefine(profile));
    EXPECT_EQ(count(0x12), 160u);
    EXPECT_EQ(count(0x13), 0u);
    EXPECT_EQ(count(0x11), 0u);
    EXPECT_EQ(count(0x10), 0u);
    const auto infos = sent(0x20);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0][2], 0x80) << "the reload request";
}

// ---- input checks: false, and nothing sent ----

TEST_F(MouseDevice, SettersRefuseWhatTheDeviceCannotStore) {
    const std::vector<std::uint32_t> four{0, 1, 2, 3};
    const std::vector<std::uint32_t> three{0, 1, 2};
    // Nine default DPI steps: one more than the eight registers.
    std::vector<DPI> nine(9);
    struct Case {
        const char* name;
        std::function<bool()> call;
    };
    // Each case breaks one limit: mode under 4; exactly four DPI levels, each under 8; at most
    // eight steps; four rates per list, radio codes under 4; sleep code under 8; altitude under 4;
    // effect under 32; direction under 2; brightness under 8; gain and smooth zero; colour index
    // under 8; key index under 12. SetCustomLE and UpdateLE return false even for plain input.
    const std::vector<Case> cases = {
        {"mode 4", [&] { return device_->SetMode(4); }},
        {"three levels", [&] { return device_->SetDPI(std::vector<DPI>{}, three); }},
        {"no levels", [&] { return device_->SetDPI(std::vector<DPI>{}, std::nullopt); }},
        {"level 8", [&] { return device_->SetDPI(std::vector<DPI>{}, std::vector<std::uint32_t>{0, 8, 0, 0}); }},
        {"nine DPI steps", [&] { return device_->SetDPI(nine, four); }},
        {"three cable rates", [&] { return device_->SetReportRate(three, four); }},
        {"radio rate code 4", [&] { return device_->SetReportRate(four, std::vector<std::uint32_t>{0, 0, 4, 0}); }},
        {"no rates", [&] { return device_->SetReportRate(std::nullopt, four); }},
        {"sleep code 8", [&] { return device_->SetAdvanceSetting(AdvanceSetting{8, 0, 0, 0, 0}); }},
        {"altitude 4", [&] { return device_->SetAdvanceSetting(AdvanceSetting{0, 0, 0, 0, 4}); }},
        {"effect 32", [&] { return device_->SetLEDEffect(LEDEffect{32, 0, 0, 0, 0, 0, 0}); }},
        {"direction 2", [&] { return device_->SetLEDEffect(LEDEffect{0, 2, 0, 0, 0, 0, 0}); }},
        {"brightness 8", [&] { return device_->SetLEDEffect(LEDEffect{0, 0, 8, 0, 0, 0, 0}); }},
        {"gain 1", [&] { return device_->SetLEDEffect(LEDEffect{0, 0, 0, 0, 0, 1, 0}); }},
        {"smooth 1", [&] { return device_->SetLEDEffect(LEDEffect{0, 0, 0, 0, 0, 0, 1}); }},
        {"colour index 8", [&] {
             ConfigData c;
             c.DPILEDs = std::vector<LEDDefine>{{8, "#ffffff"}};
             return device_->SetConfigData(c);
         }},
        {"key index 12", [&] {
             Profile p;
             p.KeySet = std::vector<List<KeyDefine>>{std::vector<KeyDefine>{key(12, "0x4181")}};
             return device_->SetKeyDefine(p);
         }},
        {"custom colours", [&] { return device_->SetCustomLE(std::vector<LEDDefine>{{0, "#ffffff"}}); }},
        {"UpdateLE", [&] { return device_->UpdateLE(std::vector<LEDDefine>{}); }},
    };
    const auto settings = firmware([](auto& f) { return f.settings(); });
    // The trace is never cleared between cases, so any command sent by an earlier case also fails
    // every later check. The firmware's settings must end as they began.
    for (const auto& c : cases) {
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_TRUE(sent().empty()) << c.name << " sent something";
    }
    EXPECT_EQ(firmware([](auto& f) { return f.settings(); }), settings);
    // GetCustomLE yields no value on this device.
    EXPECT_FALSE(device_->GetCustomLE().has_value());
}

// ---- lifecycle ----

TEST_F(MouseDevice, CloseTwiceAndEveryOperationAfterClose) {
    EXPECT_TRUE(device_->Close().ok());
    // A second Close reports an error instead of succeeding again. After it, every getter gives
    // null or false and every setter false, and the last check shows none of them reached the bus.
    auto again = device_->Close();
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(again.message(), "drvice already close");

    EXPECT_EQ(device_->GetDeviceInfo(), nullptr);
    EXPECT_FALSE(device_->GetDPI());
    EXPECT_EQ(device_->GetConfigData(), nullptr);
    EXPECT_FALSE(device_->SetMode(1));
    EXPECT_FALSE(device_->SetDPI(std::vector<DPI>{}, std::vector<std::uint32_t>{0, 0, 0, 0}));
    EXPECT_FALSE(device_->SetReportRate(std::vector<std::uint32_t>{0, 0, 0, 0}, std::vector<std::uint32_t>{0, 0, 0, 0}));
    EXPECT_FALSE(device_->SetAdvanceSetting(AdvanceSetting{}));
    EXPECT_FALSE(device_->SetLEDEffect(LEDEffect{}));
    EXPECT_FALSE(device_->SetConfigData(ConfigData{}));
    EXPECT_FALSE(device_->SetKeyDefine(sampleProfile()));
    EXPECT_FALSE(device_->Reset());
    EXPECT_FALSE(device_->UpgradeFireware("", nullptr));
    EXPECT_TRUE(sent().empty());
}

TEST_F(MouseDevice, StartStopAndIsRun) {
    Reports reports;
    // Stop without a Start succeeds at once.
    EXPECT_TRUE(device_->Stop().ok()) << "never started: returns at once";
    EXPECT_FALSE(device_->IsRun());
    ASSERT_TRUE(device_->Start(&reports).ok());
    EXPECT_TRUE(device_->IsRun());
    // A second Start is refused with a message, and the running reader is left alone.
    auto second = device_->Start(&reports);
    EXPECT_EQ(second.message(), "device already started");
    EXPECT_TRUE(device_->IsRun()) << "the first reader still runs";
    EXPECT_TRUE(device_->Stop().ok());
    EXPECT_FALSE(device_->IsRun());
    // Stop after Stop also succeeds.
    EXPECT_TRUE(device_->Stop().ok());
    // Startable again after a stop, and operations work alongside the reader.
    ASSERT_TRUE(device_->Start(&reports).ok());
    EXPECT_TRUE(device_->SetMode(1));
    EXPECT_NE(device_->GetDeviceInfo(), nullptr);
    EXPECT_TRUE(device_->Stop().ok());
}

TEST_F(MouseDevice, ReaderForwardsOnlyFullStateReports) {
    Reports reports;
    ASSERT_TRUE(device_->Start(&reports).ok());
    // Reports pushed straight onto collection 1, bypassing the firmware: one with 0x21 as its
    // second byte and a 16-byte one with 0x20. Only the state report for the user's mode 3 comes
    // through.
    auto pushed = [&](std::vector<std::uint8_t> r) { ASSERT_TRUE(hidsim::bus().push("mouse", 1, std::move(r))); };
    std::vector<std::uint8_t> model(32, 0);
    model[0] = 0x0E;
    model[1] = 0x21;
    pushed(model);
    std::vector<std::uint8_t> shortState(16, 0);
    shortState[0] = 0x0E;
    shortState[1] = 0x20;
    pushed(shortState);
    ASSERT_TRUE(mouse_->userSelectMode(3));
    ASSERT_TRUE(reports.waitFor(1));
    // Stopping before got() means the list is final when it is counted.
    EXPECT_TRUE(device_->Stop().ok());
    const auto got = reports.got();
    ASSERT_EQ(got.size(), 1u) << "the 0x21 report and the 16-byte report are dropped";
    // Reports are handed on under the vendor record's path.
    EXPECT_EQ(got[0].first, vendorRecord()->Path);
    EXPECT_EQ(got[0].second.Mode, 3);
    EXPECT_EQ(got[0].second.Mouse.DeviceID, 0x4D470531u);
}

TEST_F(MouseDevice, UnplugEndsTheReaderAndStopReturnsAtOnce) {
    Reports reports;
    ASSERT_TRUE(device_->Start(&reports).ok());
    // The unplug ends the reader without a Stop; eventually polls until IsRun turns false.
    ASSERT_TRUE(hidsim::bus().unplug("mouse"));
    test::eventually([&] { return !(device_->IsRun()); });
    EXPECT_FALSE(device_->IsRun());
    EXPECT_TRUE(device_->Stop().ok());
    // After the unplug, commands fail, yet Stop and Close still succeed.
    EXPECT_FALSE(device_->SetMode(1));
    EXPECT_TRUE(device_->Close().ok());
}

// The mouse answers its boot command and leaves for its loader at once; the manager, seeing it
// gone, stops the reader before the reader has read the reply. The reply the system already
// holds still reaches the command that waits for it.
TEST_F(MouseDevice, AStopLeavesTheWaitingCommandTheReplyAlreadyReceived) {
    HeldReports reports;
    // Parked inside HeldReports::ReadData, the reader cannot fetch the boot reply from here on.
    ASSERT_TRUE(device_->Start(&reports).ok());
    ASSERT_TRUE(mouse_->userSelectMode(2));
    ASSERT_TRUE(reports.held()) << "the reader is held up handing on the mouse's own report";
    std::promise<void> answered;
    // Runs when the mouse takes the boot command: it queues the unplug behind the reply already
    // sent, then tells the test the reply exists.
    mouse_->setBootHook([&](hidsim::SimMouseGame& m) {
        hidsim::bus().unplugAfterQueued(m.name());
        answered.set_value();
    });
    clearTrace();
    // On its own thread because it blocks waiting for a reply the held reader cannot fetch.
    auto boot = std::async(std::launch::async, [&] { return device_->UpgradeFireware("", nullptr); });
    ASSERT_EQ(answered.get_future().wait_for(30s), std::future_status::ready);
    // The id lets the test see the stopping thread asleep inside Stop before it frees the reader.
    std::atomic<pid_t> stopper{0};
    std::thread stop([&] {
        stopper = test::currentThreadId();
        EXPECT_TRUE(device_->Stop().ok());
    });
    // Asleep in the stop, waiting for the reader: the stop is raised.
    ASSERT_TRUE(test::eventually([&] { return stopper != 0 && test::threadSleeps(stopper) > 0; }));
    reports.release();
    stop.join();
    EXPECT_TRUE(boot.get()) << "the reply was lost to the stop";
    // A single boot command means the reply arrived at the first attempt.
    EXPECT_EQ(count(0x1E), 1u);
}

TEST_F(MouseDevice, StopRacingAnUnplugAlwaysReturns) {
    Reports reports;
    // Ten rounds, each racing an unplug on another thread against Stop. Whichever comes first,
    // Stop must return, the reader must end and Close succeed, and the mouse is then plugged back
    // and reopened for the next round.
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(device_->Start(&reports).ok()) << "round " << round;
        std::thread pull([] { hidsim::bus().unplug("mouse"); });
        EXPECT_TRUE(device_->Stop().ok());
        pull.join();
        EXPECT_FALSE(device_->IsRun());
        EXPECT_TRUE(device_->Close().ok());
        ASSERT_TRUE(hidsim::bus().plug("mouse"));
        device_ = openDevice();
        ASSERT_TRUE(device_);
    }
    // After all the rounds, the last reopened device still takes commands.
    EXPECT_TRUE(device_->SetMode(2));
}

TEST_F(MouseDevice, ReaderOfAClosedDeviceWaitsAndStillStops) {
    Reports reports;
    ASSERT_TRUE(device_->Start(&reports).ok());
    ASSERT_TRUE(mouse_->userSelectMode(2));  // its report names the reader's thread
    ASSERT_TRUE(reports.waitFor(1));
    ASSERT_TRUE(device_->Close().ok());
    // Close waited for the read in progress: from here on the reader's thread sleeps only in its
    // pause on finding no handle. Twice, and it has gone round at least once.
    const auto sleeps = test::threadSleeps(reports.reader());
    // Waits until the reader has slept twice more since Close, or has ended. The next line
    // requires it to be still running: a closed device keeps its reader until Stop.
    EXPECT_TRUE(test::eventually([&] { return !device_->IsRun() || test::threadSleeps(reports.reader()) >= sleeps + 2; }));
    EXPECT_TRUE(device_->IsRun());
    EXPECT_TRUE(device_->Stop().ok());
    EXPECT_FALSE(device_->IsRun());
}

// Close while the reader reads on waits for the read in progress only. The reader takes its lock
// again the moment a read ends: with everything on one processor, and the closing thread the
// last to run there (SCHED_IDLE, as a loaded machine treats a thread that has just waited), the
// reader always got the lock back first, and Close waited read after read for good.
TEST_F(MouseDevice, CloseWaitsForTheReadInProgressOnly) {
    cpu_set_t allowed;
    // Saves the allowed processors, then pins this thread to the first one, so the reader and the
    // closer share one processor.
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int one = 0;
    while (!CPU_ISSET(one, &allowed)) ++one;
    cpu_set_t single;
    CPU_ZERO(&single);
    CPU_SET(one, &single);
    // This thread's, and so the reader's and the closing thread's made after it.
    ASSERT_EQ(::sched_setaffinity(0, sizeof single, &single), 0);
    Reports reports;
    ASSERT_TRUE(device_->Start(&reports).ok());
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        const sched_param none{};
        // SCHED_IDLE puts the closing thread last on that processor; that policy takes only
        // priority 0, hence the zeroed sched_param.
        ASSERT_EQ(::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none), 0);
        closed = device_->Close().ok();
    });
    // done records whether Close returned within eventually's wait, before the Stop that would
    // free a Close still waiting.
    const bool done = test::eventually([&] { return closed.load(); });
    // A Close still waiting gets through now: the reader ends.
    EXPECT_TRUE(device_->Stop().ok());
    closer.join();
    // Restores the affinity saved at the start.
    ASSERT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_TRUE(done) << "Close waited for read after read";
    EXPECT_TRUE(closed.load());
}

TEST_F(MouseDevice, ConcurrentOperationsWithTheReaderRunning) {
    Reports reports;
    ASSERT_TRUE(device_->Start(&reports).ok());
    std::vector<std::future<bool>> ops;
    // A SetMode and a GetDeviceInfo for each of the four modes race one long SetKeyDefine with the
    // reader running. Every call must succeed, and the layers must then match the profile exactly.
    for (int i = 0; i < 4; ++i) {
        ops.push_back(std::async(std::launch::async, [&, i] { return device_->SetMode(static_cast<std::uint8_t>(i)); }));
        ops.push_back(std::async(std::launch::async, [&] { return device_->GetDeviceInfo() != nullptr; }));
    }
    ops.push_back(std::async(std::launch::async, [&] { return device_->SetKeyDefine(sampleProfile()); }));
    for (auto& op : ops) EXPECT_TRUE(op.get());
    EXPECT_TRUE(device_->Stop().ok());
    expectLayersEqual(sampleProfile());
}

// The simulated mouse that, before it answers the next DPI command, sends one report that is
// not that answer: `interject` runs once, under the firmware's lock.
class InterjectingMouse : public hidsim::SimMouseGame {
public:
    // Set by a test and cleared on first use, so it fires before one DPI command only.
    std::function<void(InterjectingMouse&, int collection)> interject;
    // The firmware's handling of a report written by another program on the same collection;
    // its reply reaches every open handle, as hidraw does.
    void fromAnotherProgram(int collection, std::span<const std::uint8_t> report) {
        SimMouseGame::onOutputReport(collection, report);
    }
    // Exposes the protected push, so an interjection can queue a report on the collection.
    bool pushReport(int collection, std::vector<std::uint8_t> report) { return push(collection, std::move(report)); }

protected:
    void onOutputReport(int collection, std::span<const std::uint8_t> report) override {
        // An armed interjection is moved out and cleared before it runs, then the base handler
        // answers, so the extra report is queued ahead of the DPI reply.
        if (report.size() > 1 && report[1] == mouse_game::cmd::DPIInfo.code && interject) {
            auto f = std::move(interject);
            interject = nullptr;
            f(*this, collection);
        }
        SimMouseGame::onOutputReport(collection, report);
    }
};

TEST_F(MouseDevice, AReportThatIsNotTheReplyIsNeverTakenByTheWaitingCommand) {
    // While GetDPI waits for its reply, a state report comes in first: one the mouse sends on
    // its own, or the reply to a command another program sent it. GetDPI takes neither and
    // gets its own reply at the first attempt; the reader hands each report on exactly once.
    struct Case {
        const char* name;
        std::function<void(InterjectingMouse&, int)> interject;
        std::uint8_t mode;  // what the interjected report says
    };
    const std::vector<Case> cases = {
        {"the mouse's own state report",
         [](InterjectingMouse& m, int c) {
             std::vector<std::uint8_t> state(32, 0);
             state[0] = 0x0E;
             state[1] = 0x20;
             state[2] = 3;
             ASSERT_TRUE(m.pushReport(c, state));
         },
         3},
        {"the reply to another program's mode switch",
         [](InterjectingMouse& m, int c) {
             // A get-info command carrying kSelectMode and mode 2, as another program switching
             // modes would send it, so its reply reports mode 2.
             m.fromAnotherProgram(c, mouse_game::buildGetDeviceInfo(2 | mouse_game::block::kSelectMode, 0).data());
         },
         2},
    };
    auto mouse = std::make_shared<InterjectingMouse>();
    // The interjecting mouse replaces the fixture's: the bus is reset, the new mouse is added
    // under the same name, and a fresh device is opened.
    hidsim::bus().reset();
    mouse_ = mouse;
    ASSERT_TRUE(hidsim::bus().add("mouse", mouse_));
    device_ = openDevice();
    ASSERT_TRUE(device_);
    Reports reports;
    ASSERT_TRUE(device_->Start(&reports).ok());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Armed under the firmware's lock, the lock onOutputReport runs under, so the handler
        // never sees it half set.
        mouse->withFirmware([&](auto&) { mouse->interject = c.interject; });
        clearTrace();
        const auto dpis = device_->GetDPI();
        ASSERT_TRUE(dpis) << c.name;
        EXPECT_EQ((*dpis)[0].Value, 5) << c.name;
        // Exactly one 0x22 means GetDPI did not retry after the interjected report came in first.
        EXPECT_EQ(count(0x22), 1u) << c.name << ": the report spoiled no attempt";
        ASSERT_TRUE(reports.waitFor(i + 1)) << c.name << ": the report was lost";
        EXPECT_EQ(reports.got().back().second.Mode, c.mode) << c.name;
    }
    EXPECT_TRUE(device_->Stop().ok());
    // With waitFor(i + 1) above, this requires each interjected report to be handed on once:
    // neither swallowed nor doubled.
    EXPECT_EQ(reports.got().size(), cases.size()) << "each report handed on once";
}

TEST_F(MouseDevice, NoPerKeyColoursAnswerWhileAnOperationRuns) {
    // With no replies, SetKeyDefine waits on its first command while it holds the device's lock.
    hidsim::bus().setFault("mouse", {.kind = Fault::Kind::NoReply});
    std::atomic<bool> done{false};
    std::thread op([&] {
        EXPECT_FALSE(device_->SetKeyDefine(sampleProfile()));
        done = true;
    });
    while (sent().empty()) std::this_thread::yield();  // the operation holds the lock
    // Both per-key colour calls answer false while that lock is held. done still being false shows
    // they did not wait for the operation.
    EXPECT_FALSE(device_->GetCustomLE().has_value());
    EXPECT_FALSE(device_->SetCustomLE(std::vector<LEDDefine>{}));
    EXPECT_FALSE(done.load()) << "answered without waiting for the lock";
    op.join();
}

// ---- faults ----

TEST_F(MouseDevice, FaultsGiveFalseWithoutHanging) {
    struct Case {
        const char* name;
        std::optional<Fault> fault;  // none: the replies are held on the bus (late) until the end
        std::function<bool()> call;
    };
    // Each case is one call under one condition: a missing reply, a wrong echo, replies held on
    // the bus until later, or missing replies to the config read and to the state query. Each must
    // give false and not hang.
    const std::vector<Case> cases = {
        {"no reply to the mode switch", Fault{.kind = Fault::Kind::NoReply}, [&] { return device_->SetMode(1); }},
        {"bad echo to the rates", Fault{.kind = Fault::Kind::WrongEcho},
         [&] { return device_->SetReportRate(std::vector<std::uint32_t>{0, 0, 0, 0}, std::vector<std::uint32_t>{0, 0, 0, 0}); }},
        {"late replies to the lighting", std::nullopt, [&] { return device_->SetLEDEffect(LEDEffect{1, 0, 1, 1, 1, 0, 0}); }},
        {"no reply to the config read", Fault{.kind = Fault::Kind::NoReply}, [&] { return device_->SetConfigData(ConfigData{}); }},
        {"no reply to the state", Fault{.kind = Fault::Kind::NoReply}, [&] { return device_->GetDeviceInfo() != nullptr; }},
    };
    for (const auto& c : cases) {
        // Injected faults are cleared before each case, so only that case's condition applies;
        // held replies stay queued across cases.
        hidsim::bus().clearFaults("mouse");
        if (c.fault) {
            hidsim::bus().setFault("mouse", *c.fault);
        } else {
            hidsim::bus().hold("mouse", hidsim::Bus::HoldPoint::Reports);
        }
        EXPECT_FALSE(c.call()) << c.name;
    }
    // Late replies waiting to be read are drained; the device answers again.
    hidsim::bus().clearFaults("mouse");
    // release returns how many held reports it let go, and arrivals shows they reached the
    // device's path unread. The device must then still answer the next commands correctly.
    EXPECT_GT(hidsim::bus().release("mouse"), 0u);
    EXPECT_GT(test::arrivals(vendorRecord()->Path), 0u) << "the late replies wait to be read";
    EXPECT_TRUE(device_->SetMode(1));
    EXPECT_NE(device_->GetDeviceInfo(), nullptr);
}

TEST_F(MouseDevice, BootCommandWithStatusZeroAnswersFalse) {
    // StatusZero makes the mouse answer the boot command with a zero status.
    hidsim::bus().setFault("mouse", {.kind = Fault::Kind::StatusZero});
    EXPECT_FALSE(device_->UpgradeFireware("", nullptr));
    // The mouse took the command and leaves for its boot loader; the attempts stop when
    // its handle goes.
    EXPECT_GE(count(0x1E), 1u);
    EXPECT_LE(count(0x1E), 3u);
}

TEST_F(MouseDevice, ConfigReadFailureSendsNothingElse) {
    hidsim::bus().setFault("mouse", {.kind = Fault::Kind::NoReply});
    // With no replies, the config read is tried three times, and nothing but those reads is sent:
    // no block is written without a successful read first.
    EXPECT_FALSE(device_->SetConfigData(ConfigData{}));
    EXPECT_EQ(sent().size(), count(0x12));
    EXPECT_EQ(count(0x12), 3u);
}

TEST_F(MouseDevice, UnplugMidWriteThenReplug) {
    Reports reports;
    ASSERT_TRUE(device_->Start(&reports).ok());
    // Pulled out in the middle of the first changed bank (after its reads and erase).
    hidsim::bus().setFault("mouse", {.kind = Fault::Kind::UnplugAfterWrites, .writes = 15});
    EXPECT_FALSE(device_->SetKeyDefine(sampleProfile()));
    // The unplug ends the reader on its own; Stop and Close must still succeed afterwards.
    test::eventually([&] { return !(device_->IsRun()); });
    EXPECT_FALSE(device_->IsRun());
    EXPECT_TRUE(device_->Stop().ok());
    EXPECT_TRUE(device_->Close().ok());

    // After the replug, a fresh device writes the same profile again, and the layers must match
    // whatever the interrupted write left.
    ASSERT_TRUE(hidsim::bus().plug("mouse"));
    device_ = openDevice();
    ASSERT_TRUE(device_);
    ASSERT_TRUE(device_->Start(&reports).ok());
    EXPECT_TRUE(device_->SetKeyDefine(sampleProfile())) << "a later write of the same image repairs it";
    expectLayersEqual(sampleProfile());
    EXPECT_TRUE(device_->Stop().ok());
}

// A wired mouse that stays silent to chosen commands, running the real simulated firmware.
class SilentTo : public hidsim::Device {
public:
    // Uses the default identity and collections of the simulated wired mouse but runs its own
    // firmware instance.
    explicit SilentTo(std::set<std::uint8_t> codes, hidsim::mouse_game::Options o = {})
        : Device(hidsim::SimMouseGame::defaultIdentity(), hidsim::SimMouseGame::defaultCollections()),
          fw_(std::move(o)), codes_(std::move(codes)) {}
    std::string kind() const override { return "mouse_game_silent"; }

protected:
    void onOutputReport(int collection, std::span<const std::uint8_t> report) override {
        // Every report reaches the firmware, so its state changes as usual; the reply is withheld
        // only when the command byte, report[1], is in codes_.
        auto r = fw_.handle(report);
        if (r && report.size() > 1 && !codes_.count(report[1])) reply(collection, r->bytes, r->statusByte);
    }

private:
    hidsim::mouse_game::MouseGameFirmware fw_;
    std::set<std::uint8_t> codes_;
};

TEST_F(MouseDevice, AFailedDPITableLeavesTheStepsUnknown) {
    // The fixture's device and mouse are dropped and the bus reset, so the silent mouse can take
    // the name.
    device_.reset();
    hidsim::bus().reset();
    hidsim::bus().setFast(true);
    hidsim::mouse_game::Options o;
    // Type 1 with two table steps makes the device ask for the table, and SilentTo drops every
    // reply to 0x23.
    o.dpiTable.type = 1;
    o.dpiTable.steps = {{400, 1}, {800, 3}};
    mouse_.reset();
    ASSERT_TRUE(hidsim::bus().add("mouse", std::make_shared<SilentTo>(std::set<std::uint8_t>{0x23}, o)));
    device_ = openDevice();
    auto info = device_->GetDeviceInfo();
    ASSERT_NE(info, nullptr) << "a failed table read does not fail the operation";
    EXPECT_EQ(info->SensorInfo->DPIType, 1);
    EXPECT_FALSE(info->SensorInfo->DPIs.has_value());
    // The table request is tried three times, yet GetDeviceInfo still returns info, with the steps
    // left unset.
    EXPECT_EQ(count(0x23), 3u);
}

}  // namespace
}  // namespace tovi::driver::testing
