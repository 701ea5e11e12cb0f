// The product's driver list and manager with both simulated keyboards plugged in: found,
// matched against the test's own model list, and driven by device key.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "driver/driver_list.h"
#include "driver/manager.h"
#include "tests/unit/keyboards/keyboard_fixture.h"
#include "tests/unit/support/eventually.h"

namespace tovi::driver::testing {
namespace {

using namespace std::chrono_literals;

// Keeps every DeviceChanged that carries info, in arrival order, and counts panics; list changes
// and upgrade progress are ignored.
class Changes : public DriverNotifier {
public:
    // A null info is not stored, but waiters are still woken so they can recheck.
    void DeviceChanged(const std::string& path, std::shared_ptr<DeviceInfo> info) override {
        std::lock_guard g(m_);
        if (info) changes_.push_back({path, *info});
        cv_.notify_all();
    }
    void DeviceListChanged(DeviceMap) override {}
    void Panic() override {
        std::lock_guard g(m_);
        ++panics_;
    }
    void UpgradeProgress(const std::string&, std::int32_t) override {}

    // On each wakeup the whole history is scanned and the last change for the path wins; with a
    // zero deadline the predicate is checked once, so the test can ask "has anything been pushed
    // yet" without waiting.
    std::optional<DeviceInfo> waitFor(const std::string& path, std::chrono::milliseconds deadline = 10s) {
        std::unique_lock g(m_);
        std::optional<DeviceInfo> found;
        cv_.wait_for(g, deadline, [&] {
            for (const auto& [p, info] : changes_) {
                if (p == path) found = info;
            }
            return found.has_value();
        });
        return found;
    }
    int panics() {
        std::lock_guard g(m_);
        return panics_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, DeviceInfo>> changes_;
    int panics_ = 0;
};

// Both families share one bus under the names "va73" and "za9r", which are also what the trace and
// unplug calls use.
class KeyboardsUnderTheManager : public ::testing::Test {
protected:
    void SetUp() override {
        hidsim::bus().reset();
        hidsim::bus().setFast(true);
        va73_ = std::make_shared<hidsim::SimKeyboard>(Family::VA73, simOptions(Family::VA73));
        za9r_ = std::make_shared<hidsim::SimKeyboard>(Family::ZA9R, simOptions(Family::ZA9R));
        ASSERT_TRUE(hidsim::bus().add("va73", va73_));
        ASSERT_TRUE(hidsim::bus().add("za9r", za9r_));
    }
    // Each keyboard's firmware must have refused nothing; errors.front() is only evaluated when
    // the list is non-empty.
    void TearDown() override {
        for (const auto& kb : {va73_, za9r_}) {
            const auto errors = kb->errors();
            EXPECT_TRUE(errors.empty()) << kb->kind() << " refused: " << errors.front();
        }
        hidsim::bus().reset();
    }

    // Each model's firmware id and version come from simOptions, so the manager's matching finds
    // exactly these two keyboards.
    static ModelList keyboardModels() {
        const auto va = simOptions(Family::VA73);
        const auto za = simOptions(Family::ZA9R);
        return {std::make_shared<Model>(Model{"VA73-TEST", "Test VA-73", "Keyboard", va.fwid, va.fwVersion}),
                std::make_shared<Model>(Model{"ZA9R-TEST", "Test ZA-9R", "Keyboard", za.fwid, za.fwVersion})};
    }

    // Finds a device key by its driver's Info().Name; entries without data or driver are skipped,
    // and an empty string means not found.
    static std::string keyOf(const DeviceMap& list, const std::string& driverName) {
        for (const auto& [key, data] : list) {
            if (data && data->Driver && data->Driver->Info().Name == driverName) return key;
        }
        return {};
    }

    // Waits until both keyboards are open for use.
    static DeviceMap waitForBoth(Manager& manager) {
        // The result of eventually is not checked: on timeout the last list seen comes back, and
        // callers then fail on an empty key. operator[] here works on the local copy only.
        DeviceMap list;
        test::eventually([&] {
            list = manager.GetDeviceList();
            const auto va = keyOf(list, "VA-73");
            const auto za = keyOf(list, "ZA-9R");
            return !va.empty() && !za.empty() && list[va]->Device && list[za]->Device;
        });
        return list;
    }

    // Starts the manager over the keyboards' models and waits until both are open.
    static DeviceMap start(Manager& manager) {
        // The model list is set before Start so the first pass can already match both keyboards.
        manager.SetModelList(keyboardModels());
        EXPECT_TRUE(manager.Start().ok());
        return waitForBoth(manager);
    }

    std::shared_ptr<hidsim::SimKeyboard> va73_;
    std::shared_ptr<hidsim::SimKeyboard> za9r_;
};

TEST_F(KeyboardsUnderTheManager, ListedWithTheirModelsAndDrivenByKey) {
    Changes changes;
    Manager manager(&changes, DefaultDrivers(), 20ms);
    const auto list = start(manager);
    const std::string va = keyOf(list, "VA-73");
    const std::string za = keyOf(list, "ZA-9R");
    ASSERT_FALSE(va.empty());
    ASSERT_FALSE(za.empty());
    ASSERT_TRUE(list.at(va)->Model && list.at(za)->Model);
    EXPECT_EQ(list.at(va)->Model->ModelID, "VA73-TEST");
    EXPECT_EQ(list.at(za)->Model->ModelID, "ZA9R-TEST");
    EXPECT_EQ(list.at(va)->Info->FWID, simOptions(Family::VA73).fwid);
    EXPECT_EQ(list.at(za)->Info->FWID, simOptions(Family::ZA9R).fwid);
    EXPECT_EQ(list.at(va)->HID->UsagePage, 0xFF0F);

    // The same sequence runs against each keyboard through its device key, checked on that
    // keyboard's simulated firmware.
    for (const auto& entry : {std::pair{va, va73_}, std::pair{za, za9r_}}) {
        const auto& path = entry.first;
        const auto& sim = entry.second;
        SCOPED_TRACE(path);
        auto fw = [&](auto f) { return sim->withFirmware(f); };

        // Only the first five LEDEffect fields appear in the firmware's Lighting.
        ASSERT_TRUE(manager.SetLEDEffect(path, {2, 1, 4, 3, 6, 0, 0}));
        EXPECT_EQ(fw([](auto& f) { return f.lighting(); }), (hidsim::keyboards::Lighting{2, 1, 4, 3, 6}));

        ASSERT_TRUE(manager.SetCustomLE(path, std::vector<LEDDefine>{{3, "#ff8000"}}));
        // Each channel keeps its top five bits, as in the colour block encoding: 0xff becomes
        // 0xf8, while 0x80 and 0x00 are unchanged, so "#ff8000" reads back as "#f88000".
        EXPECT_EQ(fw([](auto& f) { return (*f.colours())[3]; }), 0xF88000u);
        auto colours = manager.GetCustomLE(path);
        ASSERT_TRUE(colours);
        EXPECT_EQ((*colours)[3].Value, "#f88000");

        // Four key sets are given; the ZA-9R stores only set 0, which holds the checked key.
        const auto profile = profileOf({{key(10, "0x002C")}, {}, {}, {}});
        ASSERT_TRUE(manager.SetKeyDefine(path, profile));
        EXPECT_EQ(fw([](auto& f) { return f.keyLayer(0)->keys[10].code; }), 0x002C);
        EXPECT_TRUE(manager.GetDeviceData(path)->IsSet);

        // Operations these keyboards do not support report failure instead of doing anything.
        EXPECT_FALSE(manager.SetMode(path, 1));
        EXPECT_FALSE(manager.GetDPI(path));
        EXPECT_FALSE(manager.GetConfigData(path));

        // After one reset the firmware counts exactly one, and its custom colours are gone.
        ASSERT_TRUE(manager.Reset(path));
        EXPECT_EQ(fw([](auto& f) { return f.resets(); }), 1u);
        EXPECT_FALSE(fw([](auto& f) { return f.colours(); }));
    }

    // A report the VA-73 sends on its own reaches the core with the probe's identity.
    ASSERT_TRUE(va73_->userSelectMode(3));
    const auto change = changes.waitFor(va);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->Mode, 3);
    EXPECT_EQ(change->FWID, simOptions(Family::VA73).fwid);

    // Unplugged keyboards leave the list: the VA-73 through its ended reader, the ZA-9R once
    // the manager no longer finds it on the bus.
    hidsim::bus().unplug("va73");
    hidsim::bus().unplug("za9r");
    EXPECT_TRUE(test::eventually([&] { return manager.GetDeviceList().empty(); }));
    ASSERT_TRUE(manager.Stop().ok());
    EXPECT_EQ(changes.panics(), 0);
}

// Both keyboards drop off the bus and come back on the same paths between two passes: each is
// closed and opened afresh, so it answers again instead of keeping a dead handle.
TEST_F(KeyboardsUnderTheManager, AKeyboardRepluggedOnTheSamePathIsOpenedAgain) {
    Changes changes;
    Manager manager(&changes, DefaultDrivers(), 20ms);
    const auto list = start(manager);
    for (const char* driverName : {"VA-73", "ZA-9R"}) {
        SCOPED_TRACE(driverName);
        const std::string key = keyOf(list, driverName);
        ASSERT_FALSE(key.empty());
        const auto before = list.at(key)->Device;
        ASSERT_TRUE(before);
        // replug takes the bus name, which differs from the driver name used for the device key.
        ASSERT_TRUE(hidsim::bus().replug(std::string(driverName) == "VA-73" ? "va73" : "za9r"));
        ASSERT_TRUE(test::eventually([&] {
            const auto now = manager.GetDeviceData(key);
            // A new Device object under the same key shows the manager closed the old handle and
            // opened again; the setter then proves the new one answers.
            return now && now->Device && now->Device != before;
        })) << "still the handle from before the replug";
        EXPECT_TRUE(manager.SetLEDEffect(key, {3, 0, 2, 1, 4, 0, 0}));
    }
    ASSERT_TRUE(manager.Stop().ok());
    EXPECT_EQ(changes.panics(), 0);
}

// The lighting a keyboard answers a setter with goes into its entry (what a page reload
// shows); nothing is pushed for it.
TEST_F(KeyboardsUnderTheManager, AfterALightingSetterTheEntryHoldsTheKeyboardsLighting) {
    Changes changes;
    Manager manager(&changes, DefaultDrivers(), 20ms);
    const auto list = start(manager);
    const LEDEffect lighting{5, 1, 2, 6, 1, 0, 0};
    for (const char* driverName : {"VA-73", "ZA-9R"}) {
        SCOPED_TRACE(driverName);
        const std::string key = keyOf(list, driverName);
        ASSERT_TRUE(manager.SetLEDEffect(key, lighting));
        std::shared_ptr<DeviceData> entry;
        // Waits for the entry to show the lighting the keyboard answered with, without relying on
        // any pushed change.
        test::eventually([&] {
            entry = manager.GetDeviceData(key);
            return entry->Info->LEDEffect == lighting;
        });
        EXPECT_EQ(entry->Info->LEDEffect, lighting);
        EXPECT_EQ(entry->Info->FWID, std::string(driverName) == "VA-73" ? simOptions(Family::VA73).fwid
                                                                         : simOptions(Family::ZA9R).fwid);
        // A zero deadline checks only what has already been recorded for the key.
        EXPECT_FALSE(changes.waitFor(key, 0ms)) << "nothing pushed";
    }
    ASSERT_TRUE(manager.Stop().ok());
}

TEST_F(KeyboardsUnderTheManager, NotListedWithoutAModel) {
    Changes changes;
    Manager manager(&changes, DefaultDrivers(), 20ms);
    manager.SetModelList({});
    // With an empty model list neither keyboard can be matched, so the list should stay empty.
    ASSERT_TRUE(manager.Start().ok());
    // A pass asks each keyboard for its identity once: the third time, two passes have ended.
    const auto asked = [](const char* name) {
        const auto trace = hidsim::bus().trace();
        return std::count_if(trace.begin(), trace.end(), [&](const auto& t) {
            return t.device == name && t.bytes.size() > 1 && t.bytes[1] == 0x20;
        });
    };
    // Ends early if anything gets listed, so a wrongly listed keyboard fails at once instead of
    // after the timeout.
    EXPECT_TRUE(test::eventually([&] {
        return !manager.GetDeviceList().empty() || (asked("va73") >= 3 && asked("za9r") >= 3);
    }));
    EXPECT_TRUE(manager.GetDeviceList().empty());
    ASSERT_TRUE(manager.Stop().ok());
}

}  // namespace
}  // namespace tovi::driver::testing
