// Pushed reports: completed from what the manager knows of the device and passed to the core;
// a receiver's status report changes its paired devices' records. The state a device last
// reported (pushed or in a reply) is stored in its entry.
#include <utility>

#include "driver/device_state.h"
#include "driver/family_ids.h"
#include "driver/manager_state.h"
#include "driver/receiver_device.h"

namespace tovi::driver {
namespace {

// A copy, so the core never holds a record the manager changes later.
std::shared_ptr<DeviceInfo> snapshot(const DeviceInfo& info) {
    return std::make_shared<DeviceInfo>(info);
}

void copyIdentity(const DeviceInfo& from, DeviceInfo& to) {
    to.FWID = from.FWID;
    to.FWVersion = from.FWVersion;
    to.SensorID = from.SensorID;
    to.SensorInfo = from.SensorInfo;
}

// A report (pushed, or the state a reply carried) of a wired device or a paired one, completed
// from what the entry knows: the identity, and for a paired device the receiver's view of it.
void complete(const DeviceData& entry, DeviceInfo& report) {
    if (!entry.Info) return;
    copyIdentity(*entry.Info, report);
    if (entry.RFDevice) {
        report.Mouse = entry.Info->Mouse;
        report.KB = entry.Info->KB;
    }
}

void copyLinkState(const RFDeviceInfo& from, RFDeviceInfo& to) {
    to.Online = from.Online;
    to.Charge = from.Charge;
    to.Battery = from.Battery;
}

// The receiver's status report: keep the paired devices' state, refresh each paired entry
// that is online through the receiver, report the paired entries, then the receiver.
void handleStatus(ManagerState& state, const std::string& path, DeviceData& receiver,
                  ReceiverDevice& link, const std::shared_ptr<DeviceInfo>& report,
                  DriverNotifier& notifier) {
    if (receiver.Info) {
        copyLinkState(report->Mouse, receiver.Info->Mouse);
        copyLinkState(report->KB, receiver.Info->KB);
    }
    for (const bool mouse : {true, false}) {
        const auto found = state.devices.find(mouse ? pairedMouseKey(path) : pairedKeyboardKey(path));
        if (found == state.devices.end()) continue;
        DeviceData& entry = *found->second;
        if ((mouse ? report->Mouse : report->KB).Online) {
            if (!entry.Device) entry.Device = mouse ? link.NewDongleMouseDevice() : link.NewDongleKBDevice();
            entry.Info = entry.Device ? entry.Device->GetDeviceInfo() : nullptr;
        }
        if (!entry.Info) continue;
        if (receiver.Info) {
            (mouse ? entry.Info->Mouse : entry.Info->KB) = mouse ? receiver.Info->Mouse : receiver.Info->KB;
        }
        notifier.DeviceChanged(found->first, snapshot(*entry.Info));
    }
    notifier.DeviceChanged(path, report);
}

}  // namespace

void handleReport(ManagerState& state, const std::string& path, const std::any& data,
                  DriverNotifier& notifier) {
    const auto* held = std::any_cast<std::shared_ptr<DeviceInfo>>(&data);
    if (!held || !*held) return;
    const auto found = state.devices.find(path);
    if (found == state.devices.end()) return;
    DeviceData& entry = *found->second;
    const std::shared_ptr<DeviceInfo>& report = *held;

    if (entry.RFDevice || state.nameOf(entry.Driver.get()) != kDongleName) {
        complete(entry, *report);
        notifier.DeviceChanged(path, report);
        storeState(state, path);
        return;
    }
    if (auto link = std::dynamic_pointer_cast<ReceiverDevice>(entry.Device)) {
        handleStatus(state, path, entry, *link, report, notifier);
        return;
    }
    notifier.DeviceChanged(path, report);
}

void storeState(ManagerState& state, const std::string& path) {
    const auto found = state.devices.find(path);
    if (found == state.devices.end()) return;
    DeviceData& entry = *found->second;
    // A paired device never reached has no identity to complete a state with.
    if (!entry.Info) return;
    const auto source = std::dynamic_pointer_cast<ReportsState>(entry.Device);
    if (!source) return;
    auto latest = source->LastState();
    if (!latest) return;
    complete(entry, *latest);
    entry.Info = std::move(latest);
}

}  // namespace tovi::driver
