// The four interfaces through which the manager, the family drivers, the opened devices and
// the application core talk; operations are declared in their fixed slot order. What the
// manager asks of some devices beyond Device is stated beside them: ReportsState
// (device_state.h), ReceiverDevice (receiver_device.h) and BootLoaderDevice
// (boot_loader_device.h).
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "driver/records.h"

namespace tovi::driver {

class DriverNotifier;

// What a device's reader thread reports to (the manager).
class DeviceNotifier {
public:
    virtual ~DeviceNotifier() = default;
    // The reader met a fault and ended.
    virtual void Panic() = 0;
    // A report arrived for the device key `path`; families pass a std::shared_ptr<DeviceInfo>,
    // anything else is ignored.
    virtual void ReadData(const std::string& path, std::any data) = 0;
};

// What the device layer reports to the application core.
class DriverNotifier {
public:
    virtual ~DriverNotifier() = default;
    virtual void DeviceChanged(const std::string& path, std::shared_ptr<DeviceInfo> info) = 0;
    virtual void DeviceListChanged(DeviceMap devices) = 0;
    virtual void Panic() = 0;
    virtual void UpgradeProgress(const std::string& path, std::int32_t progress) = 0;
};

// One opened device. Every operation holds the device's lock (a paired device: its receiver's)
// for its whole run. Failures are reported by the result only.
class Device {
public:
    virtual ~Device() = default;
    // "drvice already close" when there is no open handle.
    virtual Status Close() = 0;
    virtual std::shared_ptr<ConfigData> GetConfigData() = 0;
    virtual List<LEDDefine> GetCustomLE() = 0;
    virtual List<DPI> GetDPI() = 0;
    virtual std::shared_ptr<DeviceInfo> GetDeviceInfo() = 0;
    virtual bool IsRun() = 0;
    virtual bool Reset() = 0;
    virtual bool SetAdvanceSetting(const AdvanceSetting& setting) = 0;
    virtual bool SetConfigData(const ConfigData& config) = 0;
    virtual bool SetCustomLE(const List<LEDDefine>& colours) = 0;
    virtual bool SetDPI(const List<DPI>& dpis, const List<std::uint32_t>& levels) = 0;
    virtual bool SetKeyDefine(Profile profile) = 0;
    virtual bool SetLEDEffect(const LEDEffect& effect) = 0;
    virtual bool SetMode(std::uint8_t mode) = 0;
    virtual bool SetReportRate(const List<std::uint32_t>& usb, const List<std::uint32_t>& wl) = 0;
    // "device already started"; "device not supported Start()" for devices without a reader.
    virtual Status Start(DeviceNotifier* notifier) = 0;
    // Returns once a running reader has ended; "device not supported Stop()" without a reader.
    virtual Status Stop() = 0;
    // Declared for every device, implemented by none.
    virtual bool UpdateLE(const List<LEDDefine>& colours) = 0;
    virtual bool UpgradeFireware(const std::string& path, DriverNotifier* notifier) = 0;
};

// A family driver: stateless apart from its fixed parameters.
class Driver {
public:
    virtual ~Driver() = default;
    virtual DriverInfo Info() const = 0;
    // The device keeps the record it was opened with.
    virtual Result<std::shared_ptr<Device>> Open(std::shared_ptr<HIDDeviceInfo> hid) = 0;
};

}  // namespace tovi::driver
