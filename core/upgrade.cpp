#include "core/upgrade.h"

#include <cstdint>
#include <span>
#include <system_error>
#include <thread>

#include "common/file_io.h"
#include "core/notifier.h"
#include "driver/driver_list.h"
#include "driver/bootv1/firmware_image.h"

namespace tovi::core {

namespace {

std::string driverName(const driver::DeviceData& data) {
    return data.Driver ? data.Driver->Info().Name : std::string();
}

// Whether a status query says the path is not there; other failures are left to the loader,
// which reports its own failure to read the file.
bool missing(const std::filesystem::path& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    return st.type() == std::filesystem::file_type::not_found;
}

Status fail(const char* text) { return Status::Fail(text); }

// The model list's type of a receiver: matched without the mock model.
constexpr const char* kDongleType = "Dongle";

// The boot loader's answer: its own text when the image went in but the chip's saved block
// did not go back.
Status flashed(const driver::UpgradeOutcome& outcome) {
    if (!outcome.written) return fail(outcome.blockInMemoryOnly ? kErrUpgradeFailedBlockInMemory : kErrUpgradeFailed);
    if (!outcome.notRestored.empty()) return Status::Fail(outcome.notRestored);
    return Status::Ok();
}

// Clears the key as the sequence's last act, however it ends, telling the page a failure as it
// does, and then shows the page the device list it did not see meanwhile. A page loaded anew
// during the upgrade never gets the request's answer: the failure reaches it after every
// progress and before any list, so it never takes a list for the end of a flash that went well
// (a flash can report 100 % and still fail after).
class UpgradeRun {
public:
    explicit UpgradeRun(UpgradeContext& ctx) : ctx_(ctx) {}
    ~UpgradeRun() {
        ctx_.upgrade.clearAfter([this](const UpgradeUnderWay& ending) {
            if (!outcome_.ok()) ctx_.notifier.UpgradeFailed(ending.key, outcome_.message());
        });
        ctx_.notifier.DeviceListChanged(ctx_.dm.GetDeviceList());
    }
    UpgradeRun(const UpgradeRun&) = delete;
    UpgradeRun& operator=(const UpgradeRun&) = delete;

    // Until told, the run failed (a sequence that ends without an outcome did not flash).
    void ended(const Status& outcome) { outcome_ = outcome; }

private:
    UpgradeContext& ctx_;
    Status outcome_ = Status::Fail(kErrUpgradeFailed);
};

// The device comes back from the flash as whatever its new application reports: that must be
// the model's own identifier, under a release the model list matches to this model, or the
// device would never be listed again (or be listed as another model).
Status checkImageIdentity(UpgradeContext& ctx, std::span<const std::uint8_t> image, const driver::Model& model) {
    bool own = false;
    for (const auto& id : driver::bootv1::imageIdentities(image)) {
        if (id.FWID != model.FWID) continue;
        own = true;
        const auto known = ctx.dm.ModelFor(id, model.Type == kDongleType);
        if (known && known->ModelID == model.ModelID) return Status::Ok();
    }
    return fail(own ? kErrFirmwareRelease : kErrFirmwareForeign);
}

Status sequence(UpgradeContext& ctx, const std::string& device, const std::string& modelID) {
    auto data = ctx.dm.GetDeviceData(device);
    // A boot loader plugged back a moment ago may not be open yet, or still be known by the
    // handle it had before it left: the request waits for the manager to open it.
    if (!data || driverName(*data) == driver::kBootV1Name) {
        data = ctx.dm.AwaitBootLoader(device, ctx.loaderWait, ctx.stopping);
    }
    if (!data) return fail(kErrDeviceData);
    if (!data->Model || data->Model->ModelID != modelID) return fail(kErrModelID);

    // The model identifier names a folder: anything but one plain name has no image.
    if (!isPlainPathComponent(modelID)) return fail(kErrFirmwareFile);
    const std::filesystem::path path = getFirmwarePath(ctx.dataFolder, modelID);
    if (missing(path)) return fail(kErrFirmwareFile);
    // Read once and checked before the device is told anything: a device sent into its boot
    // loader for an image no loader takes would stay there, and a file replaced while the device
    // restarts must not be what is written.
    auto image = driver::bootv1::readImageFile(path);
    if (!image) return fail(kErrFirmwareImage);
    if (Status st = checkImageIdentity(ctx, *image, *data->Model); !st.ok()) return st;

    // Already in its boot loader (a flash that failed earlier): flash it directly.
    if (driverName(*data) == driver::kBootV1Name) return flashed(ctx.dm.UpgradeWithImage(device, std::move(*image)));

    if (ctx.dm.GetBootCount(driver::kBootV1Name) > 0) return fail(kErrBootExists);
    // The device only restarts into its loader: it never reads the file.
    if (!ctx.dm.UpgradeFireware(device, path.string())) return fail(kErrSwitchBoot);

    // The device restarts into its loader now, whatever comes: the checks for that loader go on
    // through a quit (whose stop waits for the upgrade), so the loader is flashed and the device
    // brought back instead of being left in its loader.
    int count = 0;
    for (int i = 0; i < ctx.bootChecks; ++i) {
        std::this_thread::sleep_for(ctx.bootPoll);
        count = ctx.dm.GetBootCount(driver::kBootV1Name);
        if (count == 1) break;
    }
    // With two loaders there is no telling which one is this device.
    if (count != 1) return fail(kErrEnterBoot);
    const auto boot = ctx.dm.GetBootDevice(driver::kBootV1Name);
    if (!boot || !boot->HID) return fail(kErrEnterBoot);
    // The loader matched the model of the firmware it carries: one of another model is some
    // other device in its loader, and the image is not for it. It is left untouched.
    if (!boot->Model || boot->Model->ModelID != modelID) return fail(kErrEnterBoot);

    return flashed(ctx.dm.UpgradeWithImage(boot->HID->Path, std::move(*image)));
}

}  // namespace

std::filesystem::path getFirmwarePath(const std::filesystem::path& dataFolder, const std::string& modelID) {
    return dataFolder / "resources" / "app" / "device" / modelID / "data" / "firmware.bin";
}

Status upgradeFireware(UpgradeContext& ctx, const std::string& device, const std::string& modelID) {
    // A second request must not take over, or clear, the key of the one that runs.
    if (!ctx.upgrade.claim(device)) return fail(kErrUpgradeRunning);
    UpgradeRun run(ctx);
    Status outcome = sequence(ctx, device, modelID);
    run.ended(outcome);
    return outcome;
}

}  // namespace tovi::core
