// How a family's device reaches its hardware: the lock each operation holds for its whole run,
// the port its commands go to, and what runs the device (Start, Stop, IsRun, Close). A device
// with a handle of its own has a LockedHidDevice (locked_hid_device.h); a device paired to a
// receiver borrows the receiver's handle and lock (dongle/dongle_paired_link.h). So a family's
// device class serves both, and its operations are written once (family_device.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "driver/device_state.h"
#include "driver/exchange.h"
#include "driver/interfaces.h"

namespace tovi::driver {

// An operation's hold on a device: the lock for the whole operation, and the port its commands
// go to; none when nothing may be sent (the handle is closed, or a paired device is reported
// offline).
struct Session {
    std::unique_lock<std::mutex> lock;
    std::optional<exchange::Port> port;
};

class DeviceLink {
public:
    virtual ~DeviceLink() = default;
    // Takes the lock for an operation; it waits only for another operation.
    virtual Session lockOperation() = 0;
    // The device's lifecycle, as the link runs it.
    virtual Status Start(DeviceNotifier* notifier) = 0;
    virtual Status Stop() = 0;
    virtual bool IsRun() = 0;
    virtual Status Close() = 0;
};

// A device's link, and the record of the device's state, which the link's reader may write to.
struct Linkage {
    std::shared_ptr<StateRecord> state;
    std::unique_ptr<DeviceLink> link;
};

// Decodes a state block; null for a report it cannot read.
using StateParser = std::shared_ptr<DeviceInfo> (*)(std::span<const std::uint8_t> report);

// A reader's handler for a device that sends its state block on its own: a report with the
// device's report ID and the state code (0x20) is decoded with `parse`, recorded in `state` and
// passed to the notifier under the device key `path`; other reports are dropped.
std::function<void(std::span<const std::uint8_t>, DeviceNotifier*)> forwardStateReports(
    std::uint8_t reportID, StateParser parse, std::shared_ptr<StateRecord> state, std::string path);

}  // namespace tovi::driver
