// Requests on the road page -> dispatcher -> manager -> simulated wired mouse, with the ready
// step starting the manager over the data folder's model list.
#include <gtest/gtest.h>

#include <thread>

#include "core/ready_step.h"
#include "tests/hidsim/firmware/sim_mouse_game.h"
#include "tests/unit/dispatcher/harness.h"

namespace tovi::test {
namespace {

using namespace std::chrono_literals;

struct MouseRoad : Harness {
    explicit MouseRoad(hidsim::mouse_game::Options options = {}) {
        mouse = std::make_shared<hidsim::SimMouseGame>(std::move(options));
        EXPECT_TRUE(hidsim::bus().add("mouse", mouse));
        writeText(dir / "resources/app/device/modellist.json",
                  R"([{"ModelID":"0x00710243","Name":"Sim","Type":"Mouse_Game","FWID":"0x00710243","FWVersion":"0x0302"}])");
        auto step = core::makeReadyStep(app);
        EXPECT_TRUE(step(shell, {window}, tray, tray->newMenu({})).ok());
    }

    nlohmann::json deviceList() { return nlohmann::json::parse(send("GetDeviceList", std::nullopt).payload); }

    // The key of the opened mouse, from "GetDeviceList".
    std::string mouseKey() {
        for (int i = 0; i < 500; ++i) {
            auto list = deviceList();
            for (auto& [key, entry] : list.items())
                if (!entry["Device"].is_null()) return key;
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }

    std::shared_ptr<hidsim::SimMouseGame> mouse;
};

TEST(DeviceRoad, SetModeReachesTheMouse) {
    MouseRoad r;
    const std::string key = r.mouseKey();
    ASSERT_FALSE(key.empty()) << "the mouse was not opened";
    const PageAnswer a = r.send("SetMode", nlohmann::json{{"device", key}, {"mode", 2}});
    EXPECT_EQ(a.name, "SetMode.callback");
    EXPECT_EQ(a.payload, "true");
    EXPECT_EQ(r.mouse->withFirmware([](auto& f) { return f.settings().mode; }), 2);
}

TEST(DeviceRoad, SetKeyDefineWritesTheStepsOfTheMacroStoredInTheLibrary) {
    MouseRoad r;
    const std::string key = r.mouseKey();
    ASSERT_FALSE(key.empty()) << "the mouse was not opened";
    ASSERT_EQ(r.send("AddMacroCategory", R"({"Category":"C"})").payload, "true");
    ASSERT_EQ(r.send("AddMacro", R"({"Category":"C","Name":"m"})").payload, "true");
    ASSERT_EQ(r.send("SaveMacro", R"({"Category":"C","Name":"m","Macrofile":{"Type":"0","Cycles":"1",
        "Content":[{"Type":"MouseDown","Code":"0"},{"Type":"Delay","Code":"100"},{"Type":"MouseUp","Code":"0"}]}})")
                  .payload,
              "true");
    // The page's profile names the macro but carries none of its steps.
    nlohmann::json profile = {
        {"KeySet", {{{{"Index", 0}, {"Value", "0x8000"},
                      {"Macro", {{"Category", "C"}, {"Name", "m"}, {"Type", "0"}, {"Cycles", "1"}}}}}}}};
    const PageAnswer a = r.send("SetKeyDefine", nlohmann::json{{"Device", key}, {"Profile", profile}});
    ASSERT_EQ(a.payload, "true") << a.error;

    const auto steps = r.mouse->withFirmware([](auto& f) {
        std::vector<std::uint16_t> out;
        for (std::size_t i = 0; i < hidsim::mouse_game::keySlotCount; ++i) {
            auto k = f.keyFunction(0, i);
            if (k && k->macro) out = k->macro->steps;
        }
        return out;
    });
    EXPECT_EQ(steps.size(), 3u);
    EXPECT_NE(std::find(steps.begin(), steps.end(), 0xC032), steps.end());  // the stored delay of 100 ms
}

// A sensor whose linear table runs from 50 to 26000 DPI in steps of 50: all 520 steps reach
// the page, their levels counting on modulo 256.
TEST(DeviceRoad, ALinearSensorTableOf520StepsReachesThePageWhole) {
    hidsim::mouse_game::Options options;
    options.dpiTable = {.type = 2, .steps = {}, .step = 50, .count = 520, .lowest = 50, .firstValue = 1, .valueStep = 1};
    MouseRoad r(options);
    const std::string key = r.mouseKey();
    ASSERT_FALSE(key.empty()) << "the mouse was not opened";
    const auto dpis = r.deviceList()[key]["Info"]["SensorInfo"]["DPIs"];
    ASSERT_TRUE(dpis.is_array());
    ASSERT_EQ(dpis.size(), 520u);
    EXPECT_EQ(dpis[0]["DPI"], 50);
    EXPECT_EQ(dpis[0]["Level"], 1);
    EXPECT_EQ(dpis[254]["Level"], 255);
    EXPECT_EQ(dpis[255]["Level"], 0);
    EXPECT_EQ(dpis[255]["DPI"], 12800);
    EXPECT_EQ(dpis[519]["DPI"], 26000);
    EXPECT_EQ(dpis[519]["Level"], 520 % 256);
    EXPECT_EQ(dpis[519]["Value"], 520 % 256);
}

}  // namespace
}  // namespace tovi::test
