// One open 2.4 GHz receiver: owns the HID handle and the one lock over it, runs the reader
// thread that forwards the receiver's status reports and the paired mouse's state reports,
// and lends its handle, lock and driver to the paired mouse and keyboard, which have none of
// their own. It configures nothing itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "driver/hid.h"
#include "driver/interfaces.h"
#include "driver/receiver_link.h"

namespace tovi::driver {

class DongleDriver;

class DongleDevice : public Device,
                     public ReceiverDevice,
                     public std::enable_shared_from_this<DongleDevice> {
public:
    enum class Peripheral { Mouse, Keyboard };

    // An operation's hold on the receiver: its lock for the whole operation, and the handle
    // when commands may be sent (null: the receiver is closed, or the peripheral asked for is
    // reported offline).
    struct Session {
        std::unique_lock<std::mutex> lock;
        HidDevice* handle = nullptr;
    };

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

    // For the paired devices: takes the lock and gives the handle only when the receiver is
    // open and does not report the peripheral offline. When the receiver's last word was
    // offline (or it has said nothing yet) its status is asked for first, so a peripheral
    // that came back is never refused on a stale report.
    Session relayTo(Peripheral peripheral);
    const DongleDriver& driver() const { return *driver_; }
    const HIDDeviceInfo& hid() const { return *hid_; }

private:
    struct Signal {
        std::atomic<bool> raised{false};
    };
    struct Ack {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        void raise();
        void wait();
    };
    // The peripherals' link state, as the receiver last reported it.
    struct Online {
        bool mouse = false;
        bool keyboard = false;
    };

    // Takes lk for an operation; an operation that waits goes before the reader's next slice.
    std::unique_lock<std::mutex> lockOperation();
    void waitReaderTurn(const Signal& stop);
    // Waits one read slice, or less when stop is raised; lk not held.
    void pause(const Signal& stop);
    void readData(std::shared_ptr<Signal> stop, DeviceNotifier* notifier);
    void endReader();
    void noteStatus(const DeviceInfo& status);  // lk held

    const std::shared_ptr<const DongleDriver> driver_;
    const std::shared_ptr<HIDDeviceInfo> hid_;

    std::mutex lk_;
    std::optional<HidDevice> device_;  // absent after Close
    std::shared_ptr<Signal> stop_;     // present exactly while a reader runs
    std::shared_ptr<Ack> stopping_;    // created by Stop, raised by the reader
    DeviceNotifier* notifier_ = nullptr;
    std::thread::id readerId_;
    std::optional<Online> online_;     // none until the receiver has reported

    std::mutex gateMu_;
    std::condition_variable gateCv_;
    int waiting_ = 0;  // operations waiting for lk

    std::mutex threadMu_;  // guards reader_ (taken before lk_)
    std::thread reader_;
};

}  // namespace tovi::driver
