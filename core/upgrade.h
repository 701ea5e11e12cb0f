// The firmware upgrade sequence: on the thread of the page's request it records the device
// under upgrade, checks the request, finds the model's image, brings the device into its boot
// loader unless it is already there, waits for the loader to enter the device map, lets the
// loader write the image, and clears the record. While the key is recorded the notifier
// withholds list changes and relabels the flashing progress with it.
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>

#include "common/result.h"
#include "core/upgrade_key.h"
#include "driver/interfaces.h"
#include "driver/manager.h"

namespace tovi::core {

class DriverNotifier;

// The error texts the page shows.
inline constexpr const char* kErrDeviceData = "The DeviceData does not exist";
inline constexpr const char* kErrModelID = "The ModelID does not match";
inline constexpr const char* kErrFirmwareFile = "The firmware file does not exist";
inline constexpr const char* kErrUpgradeFailed = "The device upgrade failed";
inline constexpr const char* kErrBootExists = "Boot device exists";
inline constexpr const char* kErrSwitchBoot = "The device switch boot mode failed";
inline constexpr const char* kErrEnterBoot = "The device enter boot mode failed";
inline constexpr const char* kErrUpgradeRunning = "A firmware upgrade is already running";
// The image exists but no boot loader could take it (not a regular file, too short, larger than
// a loader's application area): nothing is sent to the device.
inline constexpr const char* kErrFirmwareImage = "The firmware file is not a usable image";
// The image's application would not report the model's identifier: another device's image, or
// no image at all (an erased one). Nothing is sent to the device.
inline constexpr const char* kErrFirmwareForeign = "The firmware file is not for this model";
// The image carries the model's identifier, but a release under which the model list would no
// longer know the device once it is flashed. Nothing is sent to the device.
inline constexpr const char* kErrFirmwareRelease = "The firmware file holds a release the model list does not know";
// The flash failed after the loader erased the receiver's saved block, and no copy of it could
// be kept on disk: only this run of the program still holds it.
inline constexpr const char* kErrUpgradeFailedBlockInMemory =
    "The device upgrade failed; its saved block is kept only until the program ends";

// What the sequence works with; the core owns all of it for the life of the process.
struct UpgradeContext {
    driver::Manager& dm;
    UpgradeKey& upgrade;
    // Told once when a sequence ends: its failure, if it failed, then the device list.
    DriverNotifier& notifier;
    // The shell's data folder.
    std::filesystem::path dataFolder;
    // The wait for the loader a device restarts into: this many checks, this far apart. A stop
    // does not cut it: the device is in its loader by then, and is flashed and brought back.
    std::chrono::milliseconds bootPoll{100};
    int bootChecks = 30;
    // How long a request for a boot loader waits for the manager to open one just plugged.
    std::chrono::milliseconds loaderWait{10000};
    // The program's stop: it ends the wait for a boot loader just plugged at once (nothing is
    // flashed then). A flash that has begun is let finish.
    std::stop_token stopping;
};

// <data>/resources/app/device/<modelID>/data/firmware.bin
std::filesystem::path getFirmwarePath(const std::filesystem::path& dataFolder, const std::string& modelID);

// Upgrades the firmware of the device with key `device`, whose model must be `modelID`; the
// boot loader it restarts into must match that model too (else "The device enter boot mode
// failed", and the loader is not touched). The image is checked before the device is sent
// into its boot loader, so a bad one leaves it running: it must be usable, carry the model's
// own identifier, and a release under which the model list knows the device once flashed. The
// file is read once: the bytes checked are the bytes flashed, whatever happens to the file
// meanwhile. A request for a boot loader just plugged waits for the manager to open it. When the image went
// in but the block the receiver's chip keeps across an upgrade did not go back, the loader's
// text says why.
// Blocks for the whole run (up to about 3 s of waiting plus the flashing; a stop of
// ctx.stopping ends the wait for a loader just plugged at once). Ok, or one of the
// error texts above; the key under upgrade is empty again when it returns.
Status upgradeFireware(UpgradeContext& ctx, const std::string& device, const std::string& modelID);

}  // namespace tovi::core
