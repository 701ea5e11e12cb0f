// Core requests in flight while simulated mice and a receiver come and go, over the product's
// drivers: the readers hand replies to the waiting commands and reports to the manager while
// the passes close and reopen the devices. Every request answers, nothing deadlocks, the
// devices come back, and under ThreadSanitizer nothing races.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver_list.h"
#include "driver/manager.h"
#include "tests/hidsim/bus.h"
#include "tests/hidsim/firmware/dongle/sim_dongle.h"
#include "tests/hidsim/firmware/mouse_game/sim_mouse_game.h"
#include "tests/unit/support/eventually.h"
#include "tests/unit/manager/recorder.h"

namespace tovi::driver::testing {
namespace {

using namespace std::chrono_literals;
using hidsim::dongle::Slot;
using tovi::test::eventually;

// Looks up the named device on the simulated bus and returns the path of its 0xFF0F collection,
// which the manager uses as that device's key; the result is empty when the name or the collection
// is absent.
std::string pathOf(const std::string& name) {
    for (const auto& d : hidsim::bus().list()) {
        if (d.name != name) continue;
        for (const auto& c : d.collections) {
            if (c.usagePage == 0xFF0F) return c.path;
        }
    }
    return {};
}

// Every key is listed with an open device.
bool allOpen(Manager& manager, const std::vector<std::string>& keys) {
    // A key counts only when it is listed with a non-null Device, because entries can be listed
    // without one, as offline paired entries are.
    const auto list = manager.GetDeviceList();
    return std::all_of(keys.begin(), keys.end(), [&](const std::string& k) {
        const auto found = list.find(k);
        return found != list.end() && found->second->Device;
    });
}

TEST(RequestsDuringHotPlug, EveryRequestAnswersAndTheDevicesComeBack) {
    hidsim::bus().reset();
    hidsim::bus().setFast(true);
    const std::vector<std::string> mice{"m0", "m1"};
    std::vector<std::shared_ptr<hidsim::SimMouseGame>> mouseFws;
    for (const auto& name : mice) {
        mouseFws.push_back(std::make_shared<hidsim::SimMouseGame>());
        ASSERT_TRUE(hidsim::bus().add(name, mouseFws.back()));
    }
    auto rx = std::make_shared<hidsim::SimDongle>();
    rx->pairMouse();
    // The paired mouse is online from the start, so its entry gets a device and can join the keys.
    rx->withFirmware([](auto& fw) { fw.link(Slot::Mouse).online = true; });
    ASSERT_TRUE(hidsim::bus().add("rx", rx));

    Recorder rec;
    Manager manager(&rec, DefaultDrivers(), 5ms);
    manager.SetModelList({
        std::make_shared<Model>(Model{"0x00720027", "Receiver", "Dongle", 0x00720027, 0x0101}),
        std::make_shared<Model>(Model{"0x00710243", "Sim Mouse", "Mouse_Game", 0x00710243, 0x0302}),
    });
    ASSERT_TRUE(manager.Start().ok());
    const std::string rxKey = pathOf("rx");
    // The paired mouse's key is the receiver's key plus _mouse.
    std::vector<std::string> keys{pathOf("m0"), pathOf("m1"), rxKey + "_mouse"};
    ASSERT_TRUE(eventually([&] { return allOpen(manager, keys); }));

    std::atomic<bool> done{false};
    std::atomic<long> answered{0};
    std::vector<std::thread> core;
    for (int t = 0; t < 4; ++t) {
        core.emplace_back([&, t] {
            for (int n = 0; !done; ++n) {
                // Each thread starts at a different key (offset t) and then cycles through all
                // three.
                const std::string& key = keys[static_cast<std::size_t>(n + t) % keys.size()];
                (void)manager.GetDPI(key);
                (void)manager.SetLEDEffect(key, LEDEffect{static_cast<std::uint8_t>(n & 7), 0, 3, 2, 1, 0, 0});
                (void)manager.SetMode(key, static_cast<std::uint8_t>(n & 3));
                (void)manager.GetDeviceData(key);
                (void)manager.GetDeviceList();
                // Counts full rounds, showing that the requests did not all block.
                ++answered;
            }
        });
    }
    // The mice leave and come back, and everything sends reports on its own meanwhile.
    std::thread churn([&] {
        for (int n = 0; n < 30; ++n) {
            // Alternates between m0 and m1 over 30 rounds, each mouse unplugged for 3 ms and then
            // back for 7 ms.
            const auto i = static_cast<std::size_t>(n) % mice.size();
            (void)mouseFws[i]->userSelectMode(static_cast<std::uint8_t>(n & 3));
            (void)rx->setLink(Slot::Mouse, true, n % 2 == 0, static_cast<std::uint8_t>(n));
            (void)rx->userSelectMode(static_cast<std::uint8_t>(n & 3));
            (void)hidsim::bus().unplug(mice[i]);
            std::this_thread::sleep_for(3ms);
            (void)hidsim::bus().plug(mice[i]);
            std::this_thread::sleep_for(7ms);
        }
    });
    churn.join();
    // The receiver leaves until the manager has dropped it, then comes back.
    ASSERT_TRUE(hidsim::bus().unplug("rx"));
    // Waiting for the receiver's removal makes sure both the drop and the later reopen happen
    // while the requests are still running.
    EXPECT_TRUE(eventually([&] { return !manager.GetDeviceList().contains(rxKey); }));
    ASSERT_TRUE(hidsim::bus().plug("rx"));
    // Requests stop only after the receiver is back on the bus, so they also overlap its return.
    done = true;
    for (auto& t : core) t.join();
    EXPECT_GT(answered.load(), 0);

    EXPECT_TRUE(eventually([&] { return allOpen(manager, keys); })) << "not every device came back";
    for (const auto& key : keys) {
        // Once every device is back, direct requests must succeed on every key, the paired mouse
        // included.
        EXPECT_TRUE(manager.GetDPI(key)) << key;
        EXPECT_TRUE(manager.SetMode(key, 1)) << key;
    }
    ASSERT_TRUE(manager.Stop().ok());
    // No Panic may have reached the recorder at any point in the run.
    EXPECT_EQ(rec.panics(), 0);
    for (const auto& fw : mouseFws) {
        const auto errors = fw->errors();
        // errors.front() is evaluated only when the check fails, since gtest streams the message
        // only then, so an empty list is never dereferenced.
        EXPECT_TRUE(errors.empty()) << "a mouse refused: " << errors.front();
    }
    const auto errors = rx->errors();
    EXPECT_TRUE(errors.empty()) << "the receiver refused: " << errors.front();
    hidsim::bus().reset();
}

}  // namespace
}  // namespace tovi::driver::testing
