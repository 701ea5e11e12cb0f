// One open boot loader: owns the HID handle and serialises every operation on it with one
// lock. It identifies the application stored in its flash (so the loader matches the model of
// the firmware it carries) and flashes a firmware image: write, read back, compare, close the
// upgrade with the loader's sums where the family needs it, and start the new application.
// It has no reader thread and supports none of the configuration operations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/bootv1/bootv1_protocol.h"
#include "driver/boot_loader_device.h"
#include "driver/hid.h"
#include "driver/interfaces.h"

namespace tovi::driver {

class BootV1Driver;

class BootV1Device : public Device, public BootLoaderDevice {
public:
    BootV1Device(std::shared_ptr<const BootV1Driver> driver, std::shared_ptr<HIDDeviceInfo> hid,
                 HidDevice device);
    ~BootV1Device() override = default;
    BootV1Device(const BootV1Device&) = delete;
    BootV1Device& operator=(const BootV1Device&) = delete;

    // Supports none of the configuration operations: they answer as Device's.
    Status Close() override;
    std::shared_ptr<DeviceInfo> GetDeviceInfo() override;
    // Upgrade(path, notifier).ok().
    bool UpgradeFireware(const std::string& path, DriverNotifier* notifier) override;

    // BootLoaderDevice.
    // Writes the image file at `path`, reads it back and compares it, and starts it. Progress
    // goes to `notifier` (may be null) under this device's HID path: 0-50 while writing,
    // 50-100 while reading back. On the receiver's chip its saved block goes back in after the
    // image: the chip's own as read before the begin erased it, else the copy this handle or
    // the per-user folder kept of it from an earlier upgrade (never one that is not proved
    // whole and this chip's; notRestored then says why).
    UpgradeOutcome Upgrade(const std::string& path, DriverNotifier* notifier) override;
    // The same with the image's bytes, as the caller read and checked them.
    UpgradeOutcome UpgradeImage(std::vector<std::uint8_t> image, DriverNotifier* notifier) override;
    void SetUserFolder(std::filesystem::path folder) override;
    bool Reachable() override;
    bool ReachableOnceIdle() override;

    const HIDDeviceInfo& hid() const { return *hid_; }
    // The flashing geometry of the last upgrade (all zero before the first).
    bootv1::Geometry geometry();

private:
    // Reachable's question, asked with lk_ held.
    bool reachableLocked();
    UpgradeOutcome flashImage(std::vector<std::uint8_t> image, bootv1::LoaderFamily family,
                              DriverNotifier* notifier);

    const std::shared_ptr<const BootV1Driver> driver_;
    const std::shared_ptr<HIDDeviceInfo> hid_;

    std::mutex lk_;
    std::optional<HidDevice> device_;  // absent after Close
    bootv1::Geometry geometry_;
    std::filesystem::path userFolder_;
    // The receiver chip's saved block as this handle read it before an upgrade began, until it
    // is back on the chip. The handle is this chip for as long as it lives (a device that
    // leaves the bus gets a new one), so no copy is more certainly its own.
    std::optional<std::vector<std::uint8_t>> keptBlock_;
};

}  // namespace tovi::driver
