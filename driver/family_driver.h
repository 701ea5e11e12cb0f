// What every family driver does alike: say its name and the one HID identity it claims, and
// open a device of its family on an enumerated record.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "common/result.h"
#include "driver/hid.h"
#include "driver/interfaces.h"
#include "driver/records.h"

namespace tovi::driver {

inline DriverInfo familyInfo(const char* name, const HIDDeviceID& id) {
    DriverInfo info;
    info.Name = name;
    info.IDTtable = std::vector<HIDDeviceID>{id};
    return info;
}

// A DeviceT(driver, record, handle) on the opened record, its reader not started; the open's
// error as it is.
template <class DeviceT, class DriverT>
Result<std::shared_ptr<Device>> openFamilyDevice(std::shared_ptr<DriverT> driver,
                                                 std::shared_ptr<HIDDeviceInfo> hid) {
    if (!hid) return Error{"hidapi: failed to open device"};
    auto handle = hid::open(*hid);
    if (!handle) return Error{handle.error()};
    return std::shared_ptr<Device>(
        std::make_shared<DeviceT>(std::move(driver), std::move(hid), std::move(handle).value()));
}

}  // namespace tovi::driver
