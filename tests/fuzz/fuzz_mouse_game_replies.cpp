// A hostile wired mouse: the real mouse device runs its operations over the simulated bus
// against the simulated firmware, whose every reply the input may drop, change, replace, cut,
// repeat or precede with reports nobody asked for (scripted_device.h). The first byte says
// whether the device's reader thread runs (as the manager runs it; a command then waits for
// its reply in real time, so the device only adds reports around its answers), the next two
// choose the operations; the setters' values come from the input too. Nothing may crash, hang
// or read out of bounds; a value an operation answers is whole.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <hidapi/hidapi.h>

#include "driver/hid.h"
#include "driver/mouse_game/mouse_game_device.h"
#include "driver/mouse_game/mouse_game_driver.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/scripted_device.h"
#include "tests/hidsim/firmware/mouse_game/mouse_game_firmware.h"
#include "tests/hidsim/firmware/mouse_game/sim_mouse_game.h"

namespace {

using namespace tovi::driver;
using tovi::fuzz::InputReader;

// The simulated bus stands in for hidapi (see fuzz_dispatcher.cpp).
[[gnu::used]] auto* const kSimulatedHidapi = &hid_enumerate;

class Reports : public DeviceNotifier {
public:
    void Panic() override {}
    void ReadData(const std::string&, std::any) override {}
};

void check(bool ok) {
    if (!ok) std::abort();
}

List<std::uint32_t> four(InputReader& in, unsigned below) {
    std::vector<std::uint32_t> v(4);
    for (auto& x : v) x = in.byte() % below;
    return v;
}

Profile keyProfile(InputReader& in) {
    Profile p;
    p.KeySet.emplace(in.byte() % 5);
    for (auto& layer : *p.KeySet) {
        layer.emplace();
        for (std::uint8_t i = 0; i < 10; ++i) {
            KeyDefine k;
            k.Index = i;
            static const char* kValues[] = {"0x4181", "0x4182", "0x4184", "0x4802", "0x4201", "0x8000", "0x0004"};
            k.Value = kValues[in.byte() % 7];
            if (k.Value == "0x8000") {
                k.Macro = std::make_shared<MacroDefine>();
                k.Macro->Type = "1";
                k.Macro->Cycles = "2";
                k.Macro->Content = std::vector<MacroContent>{
                    {"KeyDown", "", "KeyA", ""}, {"Delay", "", "10", ""}, {"KeyUp", "", "KeyA", ""}};
            }
            layer->push_back(k);
        }
    }
    return p;
}

void runOperations(Device& d, InputReader& in) {
    const std::uint16_t ops = in.word();
    if (ops & 0x0001) {
        if (auto info = d.GetDeviceInfo()) check(info->SensorInfo != nullptr);
    }
    if (ops & 0x0002) {
        if (auto dpis = d.GetDPI()) check(dpis->size() <= mouse_game::kDPISlots);
    }
    std::shared_ptr<ConfigData> config;
    if (ops & 0x0004) {
        config = d.GetConfigData();
        if (config) check(config->DPILEDs && config->LEColors);
    }
    if (ops & 0x0008) {
        ConfigData c = config ? *config : ConfigData{};
        c.FiringSpeed = in.byte();
        (void)d.SetConfigData(c);
    }
    if (ops & 0x0010) (void)d.SetKeyDefine(keyProfile(in));
    if (ops & 0x0020) {
        std::vector<DPI> dpis(in.byte() % 9);
        for (auto& v : dpis) v.Value = in.byte();
        (void)d.SetDPI(dpis, four(in, 8));
    }
    if (ops & 0x0040) (void)d.SetMode(in.byte() % 4);
    if (ops & 0x0080) (void)d.SetReportRate(four(in, 4), four(in, 4));
    if (ops & 0x0100) {
        LEDEffect e;
        e.BLMode = in.byte() % 0x20;
        e.BLDirection = in.byte() % 2;
        e.Brightness = in.byte() % 8;
        e.Speed = in.byte() % 8;
        e.Color = in.byte() % 8;
        (void)d.SetLEDEffect(e);
    }
    if (ops & 0x0200) {
        AdvanceSetting a;
        a.WLPrimarySleep = in.byte() % 8;
        a.WLDeepSleep = in.byte() % 8;
        a.SilentAltitude = in.byte() % 4;
        a.MoveWakeUp = in.byte() & 1;
        (void)d.SetAdvanceSetting(a);
    }
    if (ops & 0x0400) (void)d.Reset();
    if (ops & 0x0800) (void)d.UpgradeFireware("", nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    hidsim::bus().reset();
    // Time-outs of a device that does not answer cost almost nothing.
    hidsim::bus().setTimeScale(0.001);

    InputReader in({data, size});
    const bool withReader = in.byte() & 1;
    auto mouse = std::make_shared<tovi::fuzz::ScriptedDevice<hidsim::mouse_game::MouseGameFirmware>>(
        hidsim::SimMouseGame::defaultIdentity(), hidsim::SimMouseGame::defaultCollections(),
        hidsim::mouse_game::MouseGameFirmware{}, in, withReader);
    if (!hidsim::bus().add("mouse", mouse)) std::abort();

    std::shared_ptr<HIDDeviceInfo> record;
    for (const auto& r : hid::enumerate(hidsim::SimMouseGame::defaultVendorID, hidsim::SimMouseGame::defaultProductID)) {
        if (r.UsagePage == hidsim::SimMouseGame::vendorUsagePage && r.Usage == hidsim::SimMouseGame::vendorUsage) {
            record = std::make_shared<HIDDeviceInfo>(r);
        }
    }
    auto driver = std::make_shared<MouseGameDriver>();
    auto opened = driver->Open(record);
    if (!opened) std::abort();
    {
        std::shared_ptr<Device> device = opened.value();
        Reports reports;
        if (withReader) (void)device->Start(&reports);
        runOperations(*device, in);
        if (withReader) (void)device->Stop();
        (void)device->Close();
    }
    hidsim::bus().reset();
    return 0;
}
