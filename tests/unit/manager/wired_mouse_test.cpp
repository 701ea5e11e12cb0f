// The product's manager with the real wired mouse family on the simulated mouse.
#include <gtest/gtest.h>

#include "driver/manager.h"
#include "tests/hidsim/bus.h"
#include "tests/hidsim/firmware/mouse_game/sim_mouse_game.h"
#include "tests/unit/manager/recorder.h"

namespace tovi::driver {
namespace {

TEST(NewManagerWithTheWiredMouse, FindsOpensAndForwardsItsReports) {
    hidsim::bus().reset();
    hidsim::bus().setFast(true);
    auto sim = std::make_shared<hidsim::SimMouseGame>();
    ASSERT_TRUE(hidsim::bus().add("mouse", sim));
    const std::uint32_t fwid = 0x00710243;
    testing::Recorder rec;
    {
        auto manager = NewManager(&rec);
        manager->SetModelList(
            {std::make_shared<Model>(Model{"0x00710243", "Mouse", "Mouse_Game", fwid, 0x0302})});
        ASSERT_TRUE(manager->Start().ok());
        ASSERT_TRUE(rec.waitLists(1));
        // Only the vendor collection is the device; the mouse collection fails the usage test.
        const auto keys = rec.lists().at(0);
        ASSERT_EQ(keys.size(), 1u);
        const std::string key = keys[0];
        const auto data = manager->GetDeviceData(key);
        ASSERT_TRUE(data && data->Device && data->Info);
        EXPECT_EQ(data->HID->UsagePage, 0xFF0F);
        EXPECT_EQ(data->Info->FWID, fwid);
        EXPECT_TRUE(data->Device->IsRun());

        ASSERT_TRUE(sim->userSelectMode(2));
        ASSERT_TRUE(rec.waitChanges(1));
        const auto change = rec.changes().at(0);
        EXPECT_EQ(change.path, key);
        EXPECT_EQ(change.info.Mode, 2);
        EXPECT_EQ(change.info.FWID, fwid);  // completed from the probe's identity
        EXPECT_EQ(change.info.FWVersion, data->Info->FWVersion);

        EXPECT_TRUE(manager->SetMode(key, 1));
        ASSERT_TRUE(manager->Stop().ok());
        EXPECT_FALSE(data->Device->IsRun());
    }
    EXPECT_TRUE(sim->errors().empty());
    hidsim::bus().reset();
}

}  // namespace
}  // namespace tovi::driver
