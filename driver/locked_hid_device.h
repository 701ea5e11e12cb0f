// What every device with a handle of its own needs around it: the open handle under one
// lock, a fair gate in front of that lock, and the reader thread that reads the reports the
// device sends on its own, in slices, and hands each to the family. The family says how long
// a slice is, how long its reports are, what a read error does, and what a report means; it
// keeps its operations, each run under lockOperation().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "driver/hid.h"
#include "driver/interfaces.h"

namespace tovi::driver {

class LockedHidDevice {
public:
    enum class OnReadError {
        End,           // unplugged: the reader ends quietly, IsRun turns false
        PauseAndGoOn,  // the slice is dropped; the reader waits readErrorPauseMs, then reads on
    };

    struct ReaderRules {
        int sliceMs = 0;               // how long one read waits for a report
        std::size_t reportLength = 0;  // only reports of exactly this length are handed on
        int absentHandlePauseMs = 0;   // the wait between checks once the handle is closed
        OnReadError onReadError = OnReadError::End;
        int readErrorPauseMs = 0;
        // Handles one received report, with the lock held; notifier as given to Start.
        std::function<void(std::span<const std::uint8_t> report, DeviceNotifier* notifier)>
            onReport;
    };

    // An operation's hold on the device: the lock for the whole operation, and the handle
    // (null once closed).
    struct Session {
        std::unique_lock<std::mutex> lock;
        HidDevice* handle = nullptr;
    };

    LockedHidDevice(HidDevice device, ReaderRules rules);
    // Stops a running reader, joins it, and closes the handle.
    ~LockedHidDevice();
    LockedHidDevice(const LockedHidDevice&) = delete;
    LockedHidDevice& operator=(const LockedHidDevice&) = delete;

    Status Start(DeviceNotifier* notifier);
    Status Stop();
    bool IsRun();
    Status Close();

    // Takes the lock for an operation. An operation waiting for it goes before the reader's
    // next slice, so a reader that retakes the lock at once cannot starve the operations.
    Session lockOperation();

    // Runs f(handle) holding the lock for the whole operation; `none` without an open handle
    // (nothing is sent).
    template <class T, class F>
    T withHandle(T none, F&& f) {
        auto s = lockOperation();
        if (!s.handle) return none;
        return f(*s.handle);
    }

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

    // The reader's turn: waits (without spinning) until no operation waits for lk.
    void waitReaderTurn(const Signal& stop);
    // Waits up to ms unless stop is raised first; lk not held.
    void pause(const Signal& stop, int ms);
    void readData(std::shared_ptr<Signal> stop, DeviceNotifier* notifier);
    // The reader's last act: clears stop and answers a waiting Stop; with lk held (`locked`)
    // or taking it.
    void endReader(std::unique_lock<std::mutex>* locked);

    const ReaderRules rules_;

    std::mutex lk_;
    std::optional<HidDevice> device_;  // absent after Close
    std::shared_ptr<Signal> stop_;     // present exactly while a reader runs
    std::shared_ptr<Ack> stopping_;    // created by Stop, raised by the reader
    std::thread::id readerId_;

    std::mutex gateMu_;
    std::condition_variable gateCv_;
    int waiting_ = 0;  // operations waiting for lk

    std::mutex threadMu_;  // guards reader_ (taken before lk_)
    std::thread reader_;
};

}  // namespace tovi::driver
