// The four interfaces through which the manager, the family drivers, the opened devices and
// the application core talk; operations are declared in their fixed slot order. What the
// manager asks of some devices beyond Device is stated beside them: ReportsState
// (device_state.h), ReceiverDevice (receiver_device.h) and BootLoaderDevice
// (boot_loader_device.h).
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "driver/records.h"

namespace tovi::driver {

class DriverNotifier;

// What Start and Stop answer for a device without a reader of its own.
inline constexpr const char* kStartNotSupported = "device not supported Start()";
inline constexpr const char* kStopNotSupported = "device not supported Stop()";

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
// for its whole run. Failures are reported by the result only. What a device does not offer
// answers as declared here, at once, without its lock and without sending anything; a family
// overrides only what it does.
class Device {
public:
    virtual ~Device() = default;
    // "drvice already close" when there is no open handle.
    virtual Status Close() = 0;
    virtual std::shared_ptr<ConfigData> GetConfigData() { return nullptr; }
    virtual List<LEDDefine> GetCustomLE() { return std::nullopt; }
    virtual List<DPI> GetDPI() { return std::nullopt; }
    virtual std::shared_ptr<DeviceInfo> GetDeviceInfo() = 0;
    virtual bool IsRun() { return false; }
    virtual bool Reset() { return false; }
    virtual bool SetAdvanceSetting(const AdvanceSetting& /*setting*/) { return false; }
    virtual bool SetConfigData(const ConfigData& /*config*/) { return false; }
    virtual bool SetCustomLE(const List<LEDDefine>& /*colours*/) { return false; }
    virtual bool SetDPI(const List<DPI>& /*dpis*/, const List<std::uint32_t>& /*levels*/) { return false; }
    virtual bool SetKeyDefine(Profile /*profile*/) { return false; }
    virtual bool SetLEDEffect(const LEDEffect& /*effect*/) { return false; }
    virtual bool SetMode(std::uint8_t /*mode*/) { return false; }
    virtual bool SetReportRate(const List<std::uint32_t>& /*usb*/, const List<std::uint32_t>& /*wl*/) {
        return false;
    }
    // "device already started" from a device with a reader.
    virtual Status Start(DeviceNotifier* /*notifier*/) { return Error{kStartNotSupported}; }
    // A device with a reader returns once it has ended.
    virtual Status Stop() { return Error{kStopNotSupported}; }
    // Declared for every device, implemented by none.
    virtual bool UpdateLE(const List<LEDDefine>& /*colours*/) { return false; }
    virtual bool UpgradeFireware(const std::string& /*path*/, DriverNotifier* /*notifier*/) { return false; }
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
