// One open 2.4 GHz receiver: owns the HID handle and the one lock over it, runs the reader
// thread that forwards the receiver's status reports and the paired mouse's state reports,
// and lends its handle, lock and driver to the paired mouse and keyboard, which have none of
// their own. It configures nothing itself.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "driver/device_link.h"
#include "driver/device_state.h"
#include "driver/dongle/dongle_driver.h"
#include "driver/hid.h"
#include "driver/interfaces.h"
#include "driver/locked_hid_device.h"
#include "driver/receiver_device.h"

namespace tovi::driver {

class DongleDevice : public Device,
                     public ReceiverDevice,
                     public std::enable_shared_from_this<DongleDevice> {
public:
    enum class Peripheral { Mouse, Keyboard };

    DongleDevice(std::shared_ptr<const DongleDriver> driver, std::shared_ptr<HIDDeviceInfo> hid,
                 HidDevice device);
    // Stops a running reader and closes the handle.
    ~DongleDevice() override;
    DongleDevice(const DongleDevice&) = delete;
    DongleDevice& operator=(const DongleDevice&) = delete;

    // A receiver configures nothing itself: the configuration operations answer as Device's.
    Status Close() override;
    std::shared_ptr<DeviceInfo> GetDeviceInfo() override;
    bool IsRun() override;
    Status Start(DeviceNotifier* notifier) override;
    Status Stop() override;
    // Only the restart into the boot loader; the image goes to the boot-loader device.
    bool UpgradeFireware(const std::string& path, DriverNotifier* notifier) override;

    // ReceiverDevice: devices that work through this receiver's handle and lock.
    std::shared_ptr<Device> NewDongleMouseDevice() override;
    std::shared_ptr<Device> NewDongleKBDevice() override;
    std::optional<RFDeviceInfo> PairedKeyboard() override;

    // For the paired devices: takes the lock and gives the handle only when the receiver is
    // open and does not report the peripheral offline. When the receiver's last word was
    // offline (or it has said nothing yet) its status is asked for first, so a peripheral
    // that came back is never refused on a stale report.
    Session relayTo(Peripheral peripheral);
    // The driver's commands relayed to the paired mouse (keyboard), held with the driver.
    std::shared_ptr<const MouseGameCommands> mouseCommands() const { return {driver_, &driver_->mouse}; }
    std::shared_ptr<const VA73Commands> keyboardCommands() const { return {driver_, &driver_->keyboard}; }
    // What the paired mouse (keyboard) last reported of its state, through this receiver: in
    // the replies to its operations, and (the mouse) in the reports the reader forwards.
    const std::shared_ptr<StateRecord>& stateOf(Peripheral peripheral) const {
        return peripheral == Peripheral::Mouse ? mouseState_ : keyboardState_;
    }
    const HIDDeviceInfo& hid() const { return *hid_; }

private:
    // The peripherals' link state, as the receiver last reported it.
    struct Online {
        bool mouse = false;
        bool keyboard = false;
    };

    void handleReport(std::span<const std::uint8_t> report, DeviceNotifier* notifier);
    // The reader and the commands both learn the link state.
    void noteStatus(const DeviceInfo& status);
    bool reportedOnline(Peripheral peripheral);

    const std::shared_ptr<const DongleDriver> driver_;
    const std::shared_ptr<HIDDeviceInfo> hid_;
    std::mutex onlineMu_;
    std::optional<Online> online_;  // none until the receiver has reported
    // PairedKeyboard's answer once there is one, and how many calls to let pass before asking
    // a receiver that stayed silent again (doubling up to kMaxKeyboardSkip). Under io_'s lock.
    std::optional<RFDeviceInfo> keyboard_;
    int keyboardSkip_ = 0;
    int keyboardSkipNext_ = 1;
    const std::shared_ptr<StateRecord> mouseState_ = std::make_shared<StateRecord>();
    const std::shared_ptr<StateRecord> keyboardState_ = std::make_shared<StateRecord>();
    // Last: its reader, which calls handleReport, is joined before the members above go.
    LockedHidDevice io_;
};

}  // namespace tovi::driver
