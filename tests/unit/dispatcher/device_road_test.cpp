// Requests on the road page -> dispatcher -> manager -> simulated wired mouse, with the ready
// step starting the manager over the data folder's model list.
#include <gtest/gtest.h>

#include "core/ready_step.h"
#include "tests/hidsim/firmware/mouse_game/sim_mouse_game.h"
#include "tests/unit/dispatcher/harness.h"
#include "tests/unit/support/eventually.h"

namespace tovi::test {
namespace {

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
        std::string found;
        eventually([&] {
            auto list = deviceList();
            for (auto& [key, entry] : list.items())
                if (!entry["Device"].is_null()) found = key;
            return !found.empty();
        });
        return found;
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

// After each setter the device list (what a page reload shows) holds the state the mouse
// answered with, not the one read when it was found; it is stored quietly, without a
// "DeviceChanged" push that would re-render a control being dragged.
TEST(DeviceRoad, AfterEachSetterTheDeviceListHoldsTheMousesState) {
    MouseRoad r;
    const std::string key = r.mouseKey();
    ASSERT_FALSE(key.empty()) << "the mouse was not opened";
    // The mouse starts on effect 4, mode 0, levels 2, rates 3, sleep codes 2/5.
    struct Case {
        const char* request;
        nlohmann::json payload;
        const char* field;
        nlohmann::json want;
    };
    const Case cases[] = {
        {"SetLEDEffect",
         {{"LEDEffect", {{"BLMode", 1}, {"BLDirection", 1}, {"Brightness", 2}, {"Speed", 6}, {"Color", 3}, {"Gain", 0}, {"Smooth", 0}}}},
         "LEDEffect",
         {{"BLMode", 1}, {"BLDirection", 1}, {"Brightness", 2}, {"Speed", 6}, {"Color", 3}, {"Gain", 0}, {"Smooth", 0}}},
        {"SetMode", {{"Mode", 2}}, "Mode", 2},
        {"SetDPI",
         {{"DPI", {{"DPIs", {{{"Level", 1}, {"DPI", 400}, {"Value", 1}}, {{"Level", 2}, {"DPI", 800}, {"Value", 3}}}},
                   {"DPILevels", {1, 0, 1, 0}}}}},
         "DPILevels",
         {1, 0, 1, 0}},
        {"SetReportRate", {{"ReportRate", {{"USBReports", {0, 1, 2, 3}}, {"WLReports", {3, 2, 1, 0}}}}}, "WLReports",
         {3, 2, 1, 0}},
        {"SetAdvanceSetting",
         {{"AdvanceSetting", {{"WLPrimarySleep", 1}, {"WLDeepSleep", 6}, {"BLEPrimarySleep", 3}, {"BLEDeepSleep", 4},
                              {"SilentAltitude", 2}, {"UltraLowDelay", true}, {"UltraLowPower", true},
                              {"RippleControl", false}, {"MoveWakeUp", false}}}},
         "AdvanceSetting",
         {{"WLPrimarySleep", 1}, {"WLDeepSleep", 6}, {"BLEPrimarySleep", 3}, {"BLEDeepSleep", 4}, {"SilentAltitude", 2},
          {"UltraLowDelay", true}, {"UltraLowPower", true}, {"RippleControl", false}, {"MoveWakeUp", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto payload = c.payload;
        payload["Device"] = key;
        ASSERT_EQ(r.send(c.request, payload).payload, "true");
        nlohmann::json info;
        eventually([&] {
            info = r.deviceList()[key]["Info"];
            return info[c.field] == c.want;
        });
        EXPECT_EQ(info[c.field], c.want);
        // The rest of the record stays: the identity read when the mouse was found.
        EXPECT_EQ(info["FWID"], 0x00710243);
        EXPECT_EQ(info["SensorInfo"]["DPIs"].size(), 60u);
    }
    // Everything set before is still there at the end (each reply carries the whole state).
    const auto info = r.deviceList()[key]["Info"];
    EXPECT_EQ(info["Mode"], 2);
    EXPECT_EQ(info["LEDEffect"]["BLMode"], 1);
    EXPECT_EQ(info["USBReports"], nlohmann::json({0, 1, 2, 3}));
    for (const auto& m : r.window->messages()) EXPECT_NE(m.name, "DeviceChanged");
}

// A state the mouse reports on its own (the user pressed its mode button) is pushed to the
// page and kept in the device list too.
TEST(DeviceRoad, AStateTheMouseReportsOnItsOwnIsKeptInTheDeviceList) {
    MouseRoad r;
    const std::string key = r.mouseKey();
    ASSERT_FALSE(key.empty()) << "the mouse was not opened";
    ASSERT_TRUE(r.mouse->userSelectMode(3));
    nlohmann::json info;
    eventually([&] {
        info = r.deviceList()[key]["Info"];
        return info["Mode"] == 3;
    });
    EXPECT_EQ(info["Mode"], 3);
    EXPECT_EQ(info["FWID"], 0x00710243);
}

}  // namespace
}  // namespace tovi::test
