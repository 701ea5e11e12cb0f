// The product's driver list finds the simulated wired mouse, matches its model and runs it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "driver/driver_list.h"
#include "driver/manager.h"
#include "tests/unit/mouse_game/mouse_fixture.h"
#include "tests/unit/support/eventually.h"

namespace tovi::driver::testing {
namespace {

using namespace std::chrono_literals;

// Records, under a mutex, every DeviceChanged that carries info, and wakes any waiters. The other
// notifications are ignored.
class Changes : public DriverNotifier {
public:
    void DeviceChanged(const std::string& path, std::shared_ptr<DeviceInfo> info) override {
        std::lock_guard g(m_);
        // A null info is not recorded but still wakes waiters, who then recheck their predicate.
        if (info) changes_.push_back({path, *info});
        cv_.notify_all();
    }
    void DeviceListChanged(DeviceMap) override {}
    void Panic() override {}
    void UpgradeProgress(const std::string&, std::int32_t) override {}

    // Waits up to 10 s for the latest recorded change to report the given mode; earlier entries
    // are not looked at.
    bool waitForMode(std::uint8_t mode) {
        std::unique_lock g(m_);
        return cv_.wait_for(g, 10s, [&] {
            return !changes_.empty() && changes_.back().second.Mode == mode;
        });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, DeviceInfo>> changes_;
};

TEST_F(SimMouse, ManagerFindsTheMouseAndMatchesItsModel) {
    Changes changes;
    Manager manager(&changes, DefaultDrivers(), 20ms);
    // The FWID and version match what the device info is checked for below: 0x00710243 and 0x0302.
    auto model = std::make_shared<Model>(Model{"0x00710243", "Sim Mouse", "Mouse_Game", 0x00710243, 0x0302});
    manager.SetModelList({model});
    ASSERT_TRUE(manager.Start().ok());

    const std::string key = vendorRecord()->Path;
    std::shared_ptr<DeviceData> data;
    // Polled until the manager has opened the mouse under the path of its vendor collection.
    ASSERT_TRUE(test::eventually([&] {
        data = manager.GetDeviceData(key);
        return data && data->Device;
    })) << "the mouse was not opened";
    ASSERT_TRUE(data->Model);
    EXPECT_EQ(data->Model->ModelID, "0x00710243");
    ASSERT_TRUE(data->Info);
    EXPECT_EQ(data->Info->FWID, 0x00710243u);
    EXPECT_EQ(data->Info->FWVersion, 0x0302);

    // Operations by key reach the firmware; a mode chosen at the mouse comes back as a change.
    EXPECT_TRUE(manager.SetMode(key, 1));
    EXPECT_EQ(firmware([](auto& f) { return f.settings().mode; }), 1);
    // The mode is changed at the simulated mouse rather than through the manager, so only a
    // notification can report it.
    ASSERT_TRUE(mouse_->userSelectMode(2));
    EXPECT_TRUE(changes.waitForMode(2));

    // The manager is stopped inside the test, before the fixture's TearDown resets the bus.
    ASSERT_TRUE(manager.Stop().ok());
}

}  // namespace
}  // namespace tovi::driver::testing
