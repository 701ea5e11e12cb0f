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

#include "driver/device_state.h"
#include "driver/hid.h"
#include "driver/interfaces.h"
#include "driver/locked_hid_device.h"
#include "driver/receiver_device.h"

namespace tovi::driver {

class DongleDriver;

class DongleDevice : public Device,
                     public ReceiverDevice,
                     public std::enable_shared_from_this<DongleDevice> {
public:
    enum class Peripheral { Mouse, Keyboard };

    // An operation's hold on the receiver: its lock for the whole operation, and where its
    // commands go when they may be sent (none: the receiver is closed, or the peripheral asked
    // for is reported offline).
    using Session = LockedHidDevice::Session;

    DongleDevice(std::shared_ptr<const DongleDriver> driver, std::shared_ptr<HIDDeviceInfo> hid,
                 HidDevice device);
    // Stops a running reader and closes the handle.
    ~DongleDevice() override;
    DongleDevice(const DongleDevice&) = delete;
    DongleDevice& operator=(const DongleDevice&) = delete;

    Status Close() override;
    std::shared_ptr<ConfigData> GetConfigData() override;
    List<LEDDefine> GetCustomLE() override;
    List<DPI> GetDPI() override;
    std::shared_ptr<DeviceInfo> GetDeviceInfo() override;
    bool IsRun() override;
    bool Reset() override;
    bool SetAdvanceSetting(const AdvanceSetting& setting) override;
    bool SetConfigData(const ConfigData& config) override;
    bool SetCustomLE(const List<LEDDefine>& colours) override;
    bool SetDPI(const List<DPI>& dpis, const List<std::uint32_t>& levels) override;
    bool SetKeyDefine(Profile profile) override;
    bool SetLEDEffect(const LEDEffect& effect) override;
    bool SetMode(std::uint8_t mode) override;
    bool SetReportRate(const List<std::uint32_t>& usb, const List<std::uint32_t>& wl) override;
    Status Start(DeviceNotifier* notifier) override;
    Status Stop() override;
    bool UpdateLE(const List<LEDDefine>& colours) override;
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
    const DongleDriver& driver() const { return *driver_; }
    // What the paired mouse (keyboard) last reported of its state, through this receiver: in
    // the replies to its operations, and (the mouse) in the reports the reader forwards.
    StateRecord& stateOf(Peripheral peripheral) {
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
    StateRecord mouseState_;
    StateRecord keyboardState_;
    // Last: its reader, which calls handleReport, is joined before the members above go.
    LockedHidDevice io_;
};

}  // namespace tovi::driver
