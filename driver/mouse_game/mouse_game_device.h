// One open wired gaming mouse: owns the HID handle, serialises every operation on it with one
// lock, and runs the reader thread that forwards the state reports the mouse sends on its own
// (locked_hid_device.h); a read error ends the reader.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "driver/device_state.h"
#include "driver/hid.h"
#include "driver/interfaces.h"
#include "driver/locked_hid_device.h"

namespace tovi::driver {

class MouseGameDriver;

class MouseGameDevice : public Device, public ReportsState {
public:
    MouseGameDevice(std::shared_ptr<const MouseGameDriver> driver,
                    std::shared_ptr<HIDDeviceInfo> hid, HidDevice device);
    // Stops a running reader and closes the handle.
    ~MouseGameDevice() override;
    MouseGameDevice(const MouseGameDevice&) = delete;
    MouseGameDevice& operator=(const MouseGameDevice&) = delete;

    Status Close() override;
    std::shared_ptr<ConfigData> GetConfigData() override;
    List<LEDDefine> GetCustomLE() override;
    List<DPI> GetDPI() override;
    std::shared_ptr<DeviceInfo> GetDeviceInfo() override;
    bool IsRun() override;
    bool Reset() override;
    bool SetAdvanceSetting(const AdvanceSetting& setting) override;
    bool SetConfigData(const ConfigData& config) override;
    bool SetCustomLE(const List<LEDDefine>& colours) override;
    bool SetDPI(const List<DPI>& dpis, const List<std::uint32_t>& levels) override;
    bool SetKeyDefine(Profile profile) override;
    bool SetLEDEffect(const LEDEffect& effect) override;
    bool SetMode(std::uint8_t mode) override;
    bool SetReportRate(const List<std::uint32_t>& usb, const List<std::uint32_t>& wl) override;
    Status Start(DeviceNotifier* notifier) override;
    Status Stop() override;
    bool UpdateLE(const List<LEDDefine>& colours) override;
    bool UpgradeFireware(const std::string& path, DriverNotifier* notifier) override;

    // ReportsState: the state of the last state block the mouse sent, answered or on its own.
    std::shared_ptr<DeviceInfo> LastState() override;

    const HIDDeviceInfo& hid() const { return *hid_; }

private:
    void handleReport(std::span<const std::uint8_t> report, DeviceNotifier* notifier);
    // Records the state a reply carried; true when there was a reply.
    bool kept(const std::shared_ptr<DeviceInfo>& state);

    const std::shared_ptr<const MouseGameDriver> driver_;
    const std::shared_ptr<HIDDeviceInfo> hid_;
    StateRecord state_;
    // Last: its reader, which calls handleReport, is joined before the members above go.
    LockedHidDevice io_;
};

}  // namespace tovi::driver
