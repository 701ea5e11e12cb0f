// The manager's guarded state and the steps that work on it: one scanning pass (enumerate and
// probe, reconcile, open, publish) and the handling of one pushed report. Callers hold the
// manager's lock for the whole of each call; nothing here locks or starts threads.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/interfaces.h"
#include "driver/model_match.h"

namespace tovi::driver {

struct ManagerState {
    std::vector<std::shared_ptr<Driver>> drivers;  // fixed enumeration order
    std::vector<DriverInfo> infos;                 // drivers[i]->Info(), taken once
    ModelList models;
    MatchSettings settings;
    DeviceMap devices;

    explicit ManagerState(std::vector<std::shared_ptr<Driver>> list);
    // The Name of a driver of the list ("" for an unknown one).
    std::string_view nameOf(const Driver* driver) const;
};

// A copy for the core: new records, each with its own DeviceInfo; Model, HID, Driver and
// Device are shared.
DeviceMap copyDeviceMap(const DeviceMap& devices);
std::shared_ptr<DeviceData> copyDeviceData(const DeviceData& data);

// Enumeration and probing: the new map, holding the current entries still on the bus and new
// entries (no device yet) for matched devices not seen before.
DeviceMap refreshDevice(const ManagerState& state);

// One whole pass. Devices it opens report to `readers`. Errors are written to standard
// output, one line each. Returns true when the key set changed; the new map is then the
// current one.
bool runPass(ManagerState& state, DeviceNotifier* readers);

// A pushed report (`data` should hold a std::shared_ptr<DeviceInfo>): completed from the
// entry's record, and for a receiver's status report merged into its paired entries, then
// passed to `notifier`; the device's latest state is stored as by storeState. Anything else
// is ignored.
void handleReport(ManagerState& state, const std::string& path, const std::any& data,
                  DriverNotifier& notifier);

// The state the entry's device last reported (ReportsState), completed as a pushed report is,
// becomes the entry's Info; nothing is reported to the core. Nothing happens for an entry
// without Info or whose device reports no state.
void storeState(ManagerState& state, const std::string& path);

}  // namespace tovi::driver
