// The state a device last reported: in the reply to a command that carries it (the setters of
// mode, DPI levels, report rates, lighting and advanced settings, the reload after a flash
// write, the state read) or in a report it sent on its own. The manager stores it in the
// device's entry, quietly, so that the device list shows the device's state rather than the
// one read when the device was found.
#pragma once

#include <memory>
#include <mutex>

#include "driver/records.h"

namespace tovi::driver {

// The latest state, decoded as a pushed report of the device is decoded. Its lock is taken
// alone, under the device's lock or the manager's, never the other way round.
class StateRecord {
public:
    // Keeps a copy (callers go on to hand their record to others). Null is ignored.
    void record(const std::shared_ptr<DeviceInfo>& state) {
        if (!state) return;
        auto copy = std::make_shared<const DeviceInfo>(*state);
        std::lock_guard lock(mu_);
        latest_ = std::move(copy);
    }
    // A copy of the latest state; null when none was recorded.
    std::shared_ptr<DeviceInfo> latest() const {
        std::lock_guard lock(mu_);
        return latest_ ? std::make_shared<DeviceInfo>(*latest_) : nullptr;
    }

private:
    mutable std::mutex mu_;
    std::shared_ptr<const DeviceInfo> latest_;
};

// What the manager asks of a device beyond the Device interface to keep its entry's state true;
// implemented by the device classes whose commands carry their state back, found with a
// dynamic cast.
class ReportsState {
public:
    virtual ~ReportsState() = default;
    // The state the device reported last, or null when it has reported none yet.
    virtual std::shared_ptr<DeviceInfo> LastState() = 0;
};

}  // namespace tovi::driver
