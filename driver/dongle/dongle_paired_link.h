// The link of a mouse or keyboard paired to a receiver: no handle, lock or reader of its own.
// Each operation holds the receiver's lock and sends on the receiver's handle, once the
// receiver does not report the peripheral offline (DongleDevice::relayTo); the receiver's
// reader forwards what the peripheral sends on its own.
#pragma once

#include <memory>

#include "driver/device_link.h"
#include "driver/dongle/dongle_device.h"

namespace tovi::driver {

class DonglePairedLink : public DeviceLink {
public:
    DonglePairedLink(std::shared_ptr<DongleDevice> dongle, DongleDevice::Peripheral peripheral)
        : dongle_(std::move(dongle)), peripheral_(peripheral) {}

    Session lockOperation() override { return dongle_->relayTo(peripheral_); }
    // The receiver owns the handle and runs the only reader.
    Status Start(DeviceNotifier* /*notifier*/) override { return Error{kStartNotSupported}; }
    Status Stop() override { return Error{kStopNotSupported}; }
    bool IsRun() override { return false; }
    Status Close() override { return Status::Ok(); }

    // The link and the receiver's record of the peripheral's state.
    static Linkage of(const std::shared_ptr<DongleDevice>& dongle, DongleDevice::Peripheral peripheral) {
        return Linkage{dongle->stateOf(peripheral), std::make_unique<DonglePairedLink>(dongle, peripheral)};
    }

private:
    const std::shared_ptr<DongleDevice> dongle_;
    const DongleDevice::Peripheral peripheral_;
};

}  // namespace tovi::driver
