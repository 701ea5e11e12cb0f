// A hostile boot loader: the real boot-loader device identifies the loader and the application
// in its flash and flashes a small image over the simulated bus, against the simulated loader
// of a family the input picks, whose every reply the input may drop, change, replace, cut,
// repeat or precede with reports nobody asked for (scripted_device.h). Nothing may crash,
// hang or read out of bounds, and progress stays within 0-100.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <hidapi/hidapi.h>

#include "driver/bootv1/bootv1_device.h"
#include "driver/bootv1/bootv1_driver.h"
#include "driver/hid.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/scripted_device.h"
#include "tests/unit/core/temp_dir.h"
#include "tests/hidsim/firmware/bootv1/sim_bootv1.h"
#include "tests/hidsim/firmware/bootv1/bootv1_firmware.h"

namespace {

namespace fs = std::filesystem;
namespace bl = hidsim::bootv1;
using namespace tovi::driver;
using tovi::fuzz::InputReader;

// The simulated bus stands in for hidapi (see fuzz_dispatcher.cpp).
[[gnu::used]] auto* const kSimulatedHidapi = &hid_enumerate;

class Progress : public DriverNotifier {
public:
    void DeviceChanged(const std::string&, std::shared_ptr<DeviceInfo>) override {}
    void DeviceListChanged(DeviceMap) override {}
    void Panic() override {}
    void UpgradeProgress(const std::string&, std::int32_t p) override {
        if (p < 0 || p > 100) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The image file and the user folder (where the receiver chip's saved block is kept).
    static const tovi::test::TempDir folder;
    if (size > 4096) return 0;
    hidsim::bus().reset();
    // Time-outs of a loader that does not answer cost almost nothing.
    hidsim::bus().setTimeScale(0.001);

    InputReader in({data, size});
    static constexpr bl::Family kFamilies[] = {bl::Family::MouseChip, bl::Family::ReceiverChip, bl::Family::Chip96,
                                               bl::Family::Silent, bl::Family::Other};
    const bl::Family family = kFamilies[in.byte() % 5];
    const std::uint32_t fwid = 0x00710243;
    const std::uint16_t version = in.word();
    const std::size_t imageSize = 0x16 + in.word() % 0x300;

    bl::BootV1Firmware firmware(bl::Options::forFamily(family));
    firmware.flash().load(0, bl::makeImage(family, fwid, 0x0102, 0x100));
    auto loader = std::make_shared<tovi::fuzz::ScriptedDevice<bl::BootV1Firmware>>(
        hidsim::SimBootV1::defaultIdentity(), hidsim::SimBootV1::defaultCollections(), std::move(firmware), in);
    if (!hidsim::bus().add("loader", loader)) std::abort();

    const std::vector<std::uint8_t> image = bl::makeImage(family, fwid, version, imageSize + imageSize % 2, in.byte());
    const fs::path imageFile = folder / "firmware.bin";
    tovi::test::writeText(imageFile, std::string(image.begin(), image.end()));

    auto record = std::make_shared<HIDDeviceInfo>();
    record->Path = "sim/loader/0";
    auto driver = std::make_shared<BootV1Driver>();
    auto opened = driver->Open(record);
    if (!opened) std::abort();
    {
        auto device = std::dynamic_pointer_cast<BootV1Device>(opened.value());
        device->SetUserFolder(folder / "user");
        (void)device->GetDeviceInfo();
        Progress progress;
        (void)device->UpgradeFireware(imageFile.string(), &progress);
        (void)device->Close();
    }
    hidsim::bus().reset();
    return 0;
}
