// One scanning pass: enumerate and probe, reconcile the known devices with what is on the
// bus, open the new ones, and replace the map when its key set changed.
#include <algorithm>
#include <utility>

#include "common/log.h"
#include "driver/family_ids.h"
#include "driver/boot_loader_device.h"
#include "driver/hid.h"
#include "driver/manager_state.h"
#include "driver/receiver_device.h"

namespace tovi::driver {

ManagerState::ManagerState(std::vector<std::shared_ptr<Driver>> list) : drivers(std::move(list)) {
    std::erase(drivers, nullptr);
    infos.reserve(drivers.size());
    for (const auto& d : drivers) infos.push_back(d->Info());
}

std::string_view ManagerState::nameOf(const Driver* driver) const {
    for (std::size_t i = 0; i < drivers.size(); ++i) {
        if (drivers[i].get() == driver) return infos[i].Name;
    }
    return {};
}

std::shared_ptr<DeviceData> copyDeviceData(const DeviceData& data) {
    auto copy = std::make_shared<DeviceData>(data);
    if (copy->Info) copy->Info = std::make_shared<DeviceInfo>(*copy->Info);
    return copy;
}

DeviceMap copyDeviceMap(const DeviceMap& devices) {
    DeviceMap copy;
    for (const auto& [key, data] : devices) copy.emplace(key, copyDeviceData(*data));
    return copy;
}

namespace {

void writeError(const Status& s) {
    if (!s.ok()) log::errorLine(s.message());
}

// Open, read the identity, close. Null when the device cannot be opened or does not answer.
std::shared_ptr<DeviceInfo> probe(Driver& driver, const std::shared_ptr<HIDDeviceInfo>& hid) {
    auto opened = driver.Open(hid);
    if (!opened || !*opened) return nullptr;
    auto& device = *opened;
    auto info = device->GetDeviceInfo();
    (void)device->Close();
    return info;
}

// Whether a boot loader's handle still reaches it (one of another make is taken as it is).
bool loaderReachable(Device& device) {
    auto* loader = dynamic_cast<BootLoaderDevice*>(&device);
    return loader == nullptr || loader->Reachable();
}

// A device that stays on the bus keeps its entry while its reader runs, a boot loader while
// its handle reaches it. One whose reader ended, or whose handle lost its device (it left and
// came back on the same path between two passes), is closed and left out, so the next pass
// probes it afresh. One that left the bus is stopped, closed and dropped.
void reconcileDevice(const ManagerState& state, const std::string& key, DeviceData& data,
                     DeviceMap& next) {
    const bool present = next.contains(key);
    if (!data.Device) {
        // Closed earlier (a stopped manager started again): probe it afresh like a new one.
        if (present) next.erase(key);
        return;
    }
    if (present) {
        const bool kept = state.nameOf(data.Driver.get()) == kBootV1Name ? loaderReachable(*data.Device)
                                                                         : data.Device->IsRun();
        if (kept) return;
        log::errorLine(key + ": its reader ended while it is on the bus; it is opened afresh");
        const Status closed = data.Device->Close();
        if (closed.ok()) data.Device.reset();
        writeError(closed);
        next.erase(key);
        return;
    }
    log::errorLine(key + ": it left the bus");
    if (data.Device->IsRun()) writeError(data.Device->Stop());
    const Status closed = data.Device->Close();
    if (closed.ok()) data.Device.reset();
    writeError(closed);
}

void reconcile(const ManagerState& state, DeviceMap& next) {
    // Paired entries follow their receiver, so they are visited after every receiver.
    for (const auto& [key, data] : state.devices) {
        if (!data->RFDevice) reconcileDevice(state, key, *data, next);
    }
    for (const auto& [key, data] : state.devices) {
        if (data->RFDevice && next.contains(data->Dongle)) next[key] = data;
    }
}

// The entry of the receiver's paired mouse or keyboard, from the identity the receiver gave
// for it; none when the part is not paired (FWID 0) or matches no model.
void addPairedEntry(const ManagerState& state, const std::string& receiverKey, const DeviceData& receiver,
                    ReceiverDevice& link, PairedPart which, DeviceMap& next) {
    const bool mouse = which == PairedPart::Mouse;
    const RFDeviceInfo& part = mouse ? receiver.Info->Mouse : receiver.Info->KB;
    if (part.FWID == 0) return;
    auto model = matchPairedModel(state.models, state.settings, part, which);
    if (!model) return;
    auto entry = std::make_shared<DeviceData>();
    entry->Driver = receiver.Driver;
    entry->Model = std::move(model);
    entry->HID = receiver.HID;
    entry->RFDevice = true;
    entry->Dongle = receiverKey;
    if (part.Online) {
        entry->Device = mouse ? link.NewDongleMouseDevice() : link.NewDongleKBDevice();
        if (entry->Device) entry->Info = entry->Device->GetDeviceInfo();
        if (entry->Info) (mouse ? entry->Info->Mouse : entry->Info->KB) = part;
    }
    next[mouse ? pairedMouseKey(receiverKey) : pairedKeyboardKey(receiverKey)] = std::move(entry);
}

void addPairedEntries(const ManagerState& state, const std::string& receiverKey,
                      const DeviceData& receiver, ReceiverDevice& link, DeviceMap& next) {
    if (!receiver.Info) return;
    for (const PairedPart which : {PairedPart::Mouse, PairedPart::Keyboard}) {
        addPairedEntry(state, receiverKey, receiver, link, which, next);
    }
}

// A receiver kept from an earlier pass that gave no keyboard identity when it was probed (it
// may have lost the answer) is asked again; a keyboard it names now gets its entry.
void retryPairedKeyboards(const ManagerState& state, DeviceMap& next) {
    std::vector<std::string> receivers;
    for (const auto& [key, data] : next) {
        if (!data->RFDevice && state.nameOf(data->Driver.get()) == kDongleName && data->Device &&
            data->Info && data->Info->KB.FWID == 0 && state.devices.contains(key) &&
            !next.contains(pairedKeyboardKey(key))) {
            receivers.push_back(key);
        }
    }
    for (const auto& key : receivers) {
        DeviceData& receiver = *next.at(key);
        auto link = std::dynamic_pointer_cast<ReceiverDevice>(receiver.Device);
        if (!link) continue;
        const auto keyboard = link->PairedKeyboard();
        if (!keyboard || keyboard->FWID == 0) continue;
        receiver.Info->KB.DeviceID = keyboard->DeviceID;
        receiver.Info->KB.FWID = keyboard->FWID;
        receiver.Info->KB.FWVersion = keyboard->FWVersion;
        addPairedEntry(state, key, receiver, *link, PairedPart::Keyboard, next);
    }
}

void openNewDevices(const ManagerState& state, DeviceMap& next, DeviceNotifier* readers) {
    std::vector<std::string> fresh;
    for (const auto& [key, data] : next) {
        if (!data->RFDevice && !state.devices.contains(key)) fresh.push_back(key);
    }
    for (const auto& key : fresh) {
        const auto data = next.at(key);
        auto opened = data->Driver->Open(data->HID);
        if (!opened || !*opened) {
            // Left out, so the next pass tries again instead of keeping a dead entry.
            if (!opened) log::errorLine(opened.error());
            next.erase(key);
            continue;
        }
        data->Device = std::move(*opened);
        const std::string_view name = state.nameOf(data->Driver.get());
        if (name != kBootV1Name) writeError(data->Device->Start(readers));
        if (name == kDongleName) {
            if (auto link = std::dynamic_pointer_cast<ReceiverDevice>(data->Device)) {
                addPairedEntries(state, key, *data, *link, next);
            }
        }
    }
}

bool keySetChanged(const DeviceMap& current, const DeviceMap& next) {
    if (current.size() != next.size()) return true;
    return std::any_of(next.begin(), next.end(),
                       [&](const auto& entry) { return !current.contains(entry.first); });
}

}  // namespace

DeviceMap refreshDevice(const ManagerState& state) {
    DeviceMap next;
    for (std::size_t i = 0; i < state.drivers.size(); ++i) {
        const auto& driver = state.drivers[i];
        const DriverInfo& info = state.infos[i];
        if (!info.IDTtable) continue;
        const bool receiver = info.Name == kDongleName;
        for (const HIDDeviceID& id : *info.IDTtable) {
            for (auto& record : hid::enumerate(id.VendorID, id.ProductID)) {
                // Known paths are kept as they are, before any usage test.
                if (auto known = state.devices.find(record.Path); known != state.devices.end()) {
                    next[record.Path] = known->second;
                    continue;
                }
                if (record.UsagePage != id.UsagePage || record.Usage != id.Usage) continue;
                auto found = std::make_shared<HIDDeviceInfo>(std::move(record));
                auto identity = probe(*driver, found);
                if (!identity) continue;
                auto model = matchModel(state.models, state.settings,
                                        {identity->FWID, identity->RealFWID, identity->FWVersion},
                                        receiver);
                if (!model) continue;
                auto data = std::make_shared<DeviceData>();
                data->Driver = driver;
                data->Model = std::move(model);
                data->HID = found;
                data->Info = std::move(identity);
                next[found->Path] = std::move(data);
            }
        }
    }
    return next;
}

bool runPass(ManagerState& state, DeviceNotifier* readers) {
    DeviceMap next = refreshDevice(state);
    reconcile(state, next);
    openNewDevices(state, next, readers);
    retryPairedKeyboards(state, next);
    if (!keySetChanged(state.devices, next)) return false;
    state.devices = std::move(next);
    return true;
}

}  // namespace tovi::driver
