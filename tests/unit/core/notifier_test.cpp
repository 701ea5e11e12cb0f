/*
 * Checks DriverNotifier, which turns driver events into named messages with JSON payloads for a
 * window it gets from a getter on each event. It also consults UpgradeKey to hold back or relabel
 * messages during an upgrade. The fixture's getter returns `stored`, so each test decides when a
 * window exists. FakeWindow records the messages in the order they arrive.
 */
#include <gtest/gtest.h>

#include "core/notifier.h"
#include "core/upgrade_key.h"
#include "fake_shell.h"

namespace tovi::core {
namespace {

using test::FakeWindow;

struct NotifierTest : testing::Test {
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    std::shared_ptr<shell::Window> stored;  // what the ready step stored
    UpgradeKey upgrade;
    // The lambda reads `stored` when it is called, so assigning it after construction takes
    // effect.
    DriverNotifier notifier{[this] { return stored; }, upgrade};

    // The "<&>" Dongle text checks that the device map reaches the payload unaltered.
    driver::DeviceMap oneDevice(const std::string& key) {
        auto data = std::make_shared<driver::DeviceData>();
        data->Dongle = "<&>";
        return {{key, data}};
    }
};

// While the getter returns null, none of these events reaches the window.
TEST_F(NotifierTest, NothingIsPushedBeforeTheWindowIsStored) {
    notifier.DeviceListChanged(oneDevice("a"));
    notifier.DeviceChanged("a", std::make_shared<driver::DeviceInfo>());
    upgrade.set("a");
    notifier.UpgradeProgress("boot", 10);
    EXPECT_TRUE(window->messages().empty());
}

TEST_F(NotifierTest, PushesDeviceEvents) {
    stored = window;
    auto info = std::make_shared<driver::DeviceInfo>();
    info->Mode = 2;
    notifier.DeviceChanged("k1", info);
    notifier.DeviceListChanged(oneDevice("k1"));
    // A null info still sends a message, with a null "Info".
    notifier.DeviceChanged("k2", nullptr);

    const auto sent = window->messages();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].name, "DeviceChanged");
    EXPECT_EQ((*sent[0].payload)["Device"], "k1");
    EXPECT_EQ((*sent[0].payload)["Info"]["Mode"], 2);
    EXPECT_EQ(sent[1].name, "DeviceListChanged");
    EXPECT_EQ((*sent[1].payload)["k1"]["Dongle"], "<&>");
    EXPECT_TRUE((*sent[2].payload)["Info"].is_null());
}

// With no upgrade key set, progress is not sent. While one is set, list changes are held back and
// progress carries the key's device name instead of "boot". After clear(), progress stops again
// and list changes pass.
TEST_F(NotifierTest, DuringAnUpgradeListChangesAreHeldBackAndProgressIsRelabelled) {
    stored = window;
    notifier.UpgradeProgress("boot", 5);  // no upgrade requested: nothing
    upgrade.set("mouse-key");
    notifier.DeviceListChanged(oneDevice("boot"));  // the mouse leaves, the boot loader comes
    notifier.UpgradeProgress("boot", 0);
    notifier.DeviceChanged("dongle", std::make_shared<driver::DeviceInfo>());  // not withheld
    notifier.UpgradeProgress("boot", 100);
    upgrade.clear();
    notifier.UpgradeProgress("boot", 100);
    notifier.DeviceListChanged(oneDevice("mouse-key"));

    const auto sent = window->messages();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].name, "UpgradeProgress");
    EXPECT_EQ(*sent[0].payload, (nlohmann::json{{"Device", "mouse-key"}, {"Progress", 0}}));
    EXPECT_EQ(sent[1].name, "DeviceChanged");
    EXPECT_EQ(*sent[2].payload, (nlohmann::json{{"Device", "mouse-key"}, {"Progress", 100}}));
    EXPECT_EQ(sent[3].name, "DeviceListChanged");
}

}  // namespace
}  // namespace tovi::core
