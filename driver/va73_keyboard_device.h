// What the VA-73 and ZA-9R keyboard devices share: the open handle and its lock, the reader
// thread in 10 ms slices that forwards the device-information reports the keyboard sends on
// its own, the lifecycle (Start, Stop, Close, IsRun) and the mouse-only operations, which
// answer false or nothing without touching the keyboard. A family adds its operations and
// says how its reader decodes reports and what a read error does to it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "driver/hid.h"
#include "driver/interfaces.h"

namespace tovi::driver {

class KeyboardDevice : public Device {
public:
    struct ReaderRules {
        std::uint8_t reportID = 0;
        // Decodes a 32-byte device-information report (byte 1 0x20) for the notifier.
        std::function<std::shared_ptr<DeviceInfo>(std::span<const std::uint8_t>)> parse;
        // VA-73: a read error (unplugged) ends the reader. ZA-9R: it goes on reading, after a
        // pause, until stopped.
        bool readErrorEnds = true;
    };

    KeyboardDevice(std::shared_ptr<HIDDeviceInfo> hid, HidDevice device, ReaderRules rules);
    // Stops a running reader and closes the handle.
    ~KeyboardDevice() override;
    KeyboardDevice(const KeyboardDevice&) = delete;
    KeyboardDevice& operator=(const KeyboardDevice&) = delete;

    Status Close() override;
    bool IsRun() override;
    Status Start(DeviceNotifier* notifier) override;
    Status Stop() override;

    // Not supported by the keyboards: no lock, no command, the same answer when closed.
    std::shared_ptr<ConfigData> GetConfigData() override { return nullptr; }
    List<DPI> GetDPI() override { return std::nullopt; }
    bool SetAdvanceSetting(const AdvanceSetting&) override { return false; }
    bool SetConfigData(const ConfigData&) override { return false; }
    bool SetDPI(const List<DPI>&, const List<std::uint32_t>&) override { return false; }
    bool SetMode(std::uint8_t) override { return false; }
    bool SetReportRate(const List<std::uint32_t>&, const List<std::uint32_t>&) override {
        return false;
    }
    bool UpdateLE(const List<LEDDefine>&) override { return false; }

    const HIDDeviceInfo& hid() const { return *hid_; }

    // How long the reader waits for a report in one slice, and after a read error it survives.
    static constexpr int kReadSliceMs = 10;
    static constexpr int kReadErrorPauseMs = 100;

protected:
    // Runs f(handle) holding the lock for the whole operation; `none` without an open handle
    // (nothing is sent).
    template <class T, class F>
    T withHandle(T none, F&& f) {
        auto l = lockOperation();
        if (!device_) return none;
        return f(*device_);
    }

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

    // Takes lk for an operation. An operation waiting for lk goes before the reader's next
    // slice, so a reader that retakes the lock at once cannot starve the operations.
    std::unique_lock<std::mutex> lockOperation();
    void waitReaderTurn(const Signal& stop);
    // Waits up to ms unless stop is raised first.
    void pause(const Signal& stop, int ms);
    void readData(std::shared_ptr<Signal> stop, DeviceNotifier* notifier);
    // Clears stop and answers a waiting Stop; with lk held (`locked`) or taking it.
    void endReader(std::unique_lock<std::mutex>* locked);

    const std::shared_ptr<HIDDeviceInfo> hid_;
    const ReaderRules rules_;

    std::mutex lk_;
    std::optional<HidDevice> device_;  // absent after Close
    std::shared_ptr<Signal> stop_;     // present exactly while a reader runs
    std::shared_ptr<Ack> stopping_;    // created by Stop, raised by the reader
    DeviceNotifier* notifier_ = nullptr;
    std::thread::id readerId_;

    std::mutex gateMu_;
    std::condition_variable gateCv_;
    int waiting_ = 0;  // operations waiting for lk

    std::mutex threadMu_;  // guards reader_ (taken before lk_)
    std::thread reader_;
};

}  // namespace tovi::driver
