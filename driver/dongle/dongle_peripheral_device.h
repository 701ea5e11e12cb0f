// What the mouse and the keyboard reached through a receiver share: no handle, lock or reader
// of their own (they borrow the receiver's, dongle_device.h), the flash geometry and macro
// table, the flash transfer over relayed commands to their own flash, and the lifecycle
// answers of a device the receiver runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "driver/device_state.h"
#include "driver/flash_writer.h"
#include "driver/interfaces.h"
#include "driver/keycodes.h"

namespace tovi::driver {

class DongleDevice;

class DonglePeripheralDevice : public Device, public ReportsState {
public:
    const int layerSize = 1024;
    const int fifoSize = 256;
    const int bankSize = 256;
    const int writeFIFOMax = 11;
    const int readFlashMax = 27;
    const MacroOPMap macroOPMap;

    // The receiver owns the handle and runs the only reader.
    Status Close() override;
    bool IsRun() override;
    Status Start(DeviceNotifier* notifier) override;
    Status Stop() override;

    // ReportsState: what the peripheral last reported of its state through the receiver.
    std::shared_ptr<DeviceInfo> LastState() override { return state_.latest(); }

    // Flash transfer over relayed commands (the receiver's lock held by the caller).
    std::optional<std::vector<std::uint8_t>> ReadFlash(exchange::Port device, std::uint16_t addr,
                                                       std::uint16_t len) const;
    bool WriteFIFO(exchange::Port device, std::span<const std::uint8_t> data) const;
    bool WriteFlash(exchange::Port device, std::uint16_t addr, std::span<const std::uint8_t> data) const;

protected:
    // flash: the relayed flash commands of this peripheral (dongle_protocol.h); state: the
    // receiver's record of this peripheral's state (DongleDevice::stateOf).
    DonglePeripheralDevice(std::shared_ptr<DongleDevice> dongle, const flash::FlashProtocol& flash,
                           StateRecord& state);

    // Records the state a reply carried; true when there was a reply.
    bool kept(const std::shared_ptr<DeviceInfo>& state) {
        state_.record(state);
        return state != nullptr;
    }

    const std::shared_ptr<DongleDevice> dongle_;

private:
    const flash::FlashProtocol& flash_;
    StateRecord& state_;  // lives in dongle_
};

}  // namespace tovi::driver
