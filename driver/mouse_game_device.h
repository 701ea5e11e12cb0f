// One open wired gaming mouse: owns the HID handle, serialises every operation on it with one
// lock, and runs the reader thread that forwards the state reports the mouse sends on its own.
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

namespace tovi::driver {

class MouseGameDriver;

class MouseGameDevice : public Device {
public:
    MouseGameDevice(std::shared_ptr<const MouseGameDriver> driver,
                    std::shared_ptr<HIDDeviceInfo> hid, HidDevice device);
    // Stops a running reader and closes the handle.
    ~MouseGameDevice() override;
    MouseGameDevice(const MouseGameDevice&) = delete;
    MouseGameDevice& operator=(const MouseGameDevice&) = delete;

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

    const HIDDeviceInfo& hid() const { return *hid_; }

private:
    // Raised by Stop (the stop signal) and by the reader when it ends (the acknowledgement).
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

    // Takes lk for an operation. An operation that waits for lk goes before the reader's next
    // slice, so a reader that retakes the lock at once cannot starve the operations.
    std::unique_lock<std::mutex> lockOperation();
    // The reader's turn: waits (without spinning) until no operation waits for lk.
    void waitReaderTurn(const Signal& stop);
    void readData(std::shared_ptr<Signal> stop, DeviceNotifier* notifier);
    // The reader's last act on a fault or read error: clears stop and answers a waiting Stop.
    void endReader();

    const std::shared_ptr<const MouseGameDriver> driver_;
    const std::shared_ptr<HIDDeviceInfo> hid_;

    std::mutex lk_;
    std::optional<HidDevice> device_;           // absent after Close
    std::shared_ptr<Signal> stop_;              // present exactly while a reader runs
    std::shared_ptr<Ack> stopping_;             // created by Stop, raised by the reader
    DeviceNotifier* notifier_ = nullptr;
    std::thread::id readerId_;

    std::mutex gateMu_;
    std::condition_variable gateCv_;
    int waiting_ = 0;  // operations waiting for lk

    std::mutex threadMu_;  // guards reader_ (taken before lk_)
    std::thread reader_;
};

}  // namespace tovi::driver
