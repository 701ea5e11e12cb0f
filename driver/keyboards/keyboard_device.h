// What the VA-73 and ZA-9R keyboard devices share: the open handle and its lock, the reader
// thread in 10 ms slices that forwards the device-information reports the keyboard sends on
// its own, the lifecycle (Start, Stop, Close, IsRun) and the mouse-only operations, which
// answer false or nothing without touching the keyboard. A family adds its operations and
// says how its reader decodes reports and what a read error does to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include "driver/device_state.h"
#include "driver/hid.h"
#include "driver/interfaces.h"
#include "driver/locked_hid_device.h"

namespace tovi::driver {

class KeyboardDevice : public Device, public ReportsState {
public:
    struct ReaderRules {
        std::uint8_t reportID = 0;
        // Decodes a 32-byte device-information report (byte 1 0x20) for the notifier.
        std::function<std::shared_ptr<DeviceInfo>(std::span<const std::uint8_t>)> parse;
        // VA-73: a read error (unplugged) ends the reader. ZA-9R: it goes on reading, after a
        // pause, until stopped, unless the error says the keyboard has left the bus.
        bool readErrorEnds = true;
    };

    KeyboardDevice(std::shared_ptr<HIDDeviceInfo> hid, HidDevice device, ReaderRules rules);
    // Stops a running reader and closes the handle (locked_hid_device.h).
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

    // ReportsState: the state of the last device-information block, answered or on its own.
    std::shared_ptr<DeviceInfo> LastState() override { return state_.latest(); }

    const HIDDeviceInfo& hid() const { return *hid_; }

    // How long the reader waits for a report in one slice, and after a read error it survives.
    static constexpr int kReadSliceMs = 10;
    static constexpr int kReadErrorPauseMs = 100;

protected:
    // Runs f(handle) holding the lock for the whole operation; `none` without an open handle
    // (nothing is sent).
    template <class T, class F>
    T withHandle(T none, F&& f) {
        return io_.withHandle(std::move(none), std::forward<F>(f));
    }
    // Records the state a reply carried; true when there was a reply.
    bool kept(const std::shared_ptr<DeviceInfo>& state) {
        state_.record(state);
        return state != nullptr;
    }

private:
    void handleReport(std::span<const std::uint8_t> report, DeviceNotifier* notifier);

    const std::shared_ptr<HIDDeviceInfo> hid_;
    const ReaderRules rules_;
    StateRecord state_;
    // Last: its reader, which calls handleReport, is joined before the members above go.
    LockedHidDevice io_;
};

}  // namespace tovi::driver
