// What every device with a reader thread needs around it: the open handle its commands go
// through, the lock that lets one operation at a time send on it, and the reader thread, the
// only one to take the device's input while it runs. hidapi lets one thread at a time into a
// handle, so the reader reads a handle of its own, opened on the same path when it starts
// (every handle of a collection gets a copy of each input report); the commands only write
// theirs meanwhile. The reader hands each report either to the command in flight, when it is
// that command's reply (exchange.h's Mailbox), or to the family, so replies never wait for a
// read slice and no pushed report is lost. The family says how long a slice is, how long its
// reports are, what a read error does, and what a report means; it keeps its operations, each
// run under lockOperation().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <span>
#include <string>
#include <thread>

#include "common/loop_lock.h"
#include "driver/exchange.h"
#include "driver/hid.h"
#include "driver/interfaces.h"
#include "driver/device_link.h"

namespace tovi::driver {

class LockedHidDevice : public DeviceLink {
public:
    enum class OnReadError {
        End,           // unplugged: the reader ends quietly, IsRun turns false
        PauseAndGoOn,  // the slice is dropped; the reader waits readErrorPauseMs, then reads on
    };

    struct ReaderRules {
        int sliceMs = 0;               // how long one read waits for a report while a command
                                       // waits for its reply
        std::size_t reportLength = 0;  // only reports of exactly this length reach onReport
        int absentHandlePauseMs = 0;   // the wait between checks once the handle is closed
        OnReadError onReadError = OnReadError::End;
        int readErrorPauseMs = 0;
        // Handles one received report that no command took, on the reader's thread, in the
        // order the reports came; notifier as given to Start. Takes no device lock.
        std::function<void(std::span<const std::uint8_t> report, DeviceNotifier* notifier)>
            onReport;
    };

    // `device`: the handle opened from `hid`, for the commands.
    LockedHidDevice(std::shared_ptr<const HIDDeviceInfo> hid, HidDevice device, ReaderRules rules);

    // How long a read waits for a report while no command waits (never shorter than the
    // family's slice): an idle device costs its reader one wake-up a second. A report ends the
    // read at once, so nothing the device sends waits for the slice.
    static constexpr int kIdleSliceMs = 1000;
    // Stops a running reader, joins it, and closes the handles.
    ~LockedHidDevice() override;
    LockedHidDevice(const LockedHidDevice&) = delete;
    LockedHidDevice& operator=(const LockedHidDevice&) = delete;

    // Opens the reader's handle (its open error when that fails: no reader then) and starts
    // the reader.
    Status Start(DeviceNotifier* notifier) override;
    // Waits for the reader to end, at most one read slice (kIdleSliceMs while no command
    // waits: hidapi's read cannot be woken before its time); never for an operation.
    Status Stop() override;
    // Never waits for an operation or a read.
    bool IsRun() override;
    // Closes both handles. Waits for the operation in flight, and for the reader's read in
    // progress when one runs (the reader lets it go before its next read).
    Status Close() override;

    // Takes the lock for an operation; it waits only for another operation.
    Session lockOperation() override;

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

    // Waits up to ms unless stop is raised first.
    void pause(const Signal& stop, int ms);
    void readData(std::shared_ptr<Signal> stop, DeviceNotifier* notifier);
    // A report read: the command in flight takes its reply, the family gets the rest.
    void hand(std::span<const std::uint8_t> report, std::size_t length, DeviceNotifier* notifier);
    // At a stop, with a command waiting: the reports already received (a device that answers,
    // then restarts, leaves its reply behind) are read without waiting and handed over, so the
    // stop does not cost the command a reply it has. At most kLastReadsAtStop.
    void handOverWaitingReply(std::vector<std::uint8_t>& report, DeviceNotifier* notifier);
    static constexpr int kLastReadsAtStop = 16;
    // Whether the reader goes on after a read error (never once the device has left the bus).
    bool goesOnAfter(bool deviceGone) const;
    // The reader's last act: closes its handle, clears stop, gives the input back to the
    // commands, and answers a waiting Stop.
    void endReader();

    const std::shared_ptr<const HIDDeviceInfo> hid_;
    const ReaderRules rules_;
    exchange::Mailbox mailbox_;

    // Lock order: threadMu_, opMu_, readMu_, stateMu_.
    std::mutex opMu_;    // one operation at a time; Close and Start take it too
    LoopLock readMu_;    // held by the reader for each read, by Start and Close while they
                         // open or close its handle (ahead of the reader's next read)
    std::optional<HidDevice> device_;  // the commands' handle; absent after Close; under opMu_
    std::optional<HidDevice> input_;   // the reader's handle while it runs; under readMu_

    std::mutex stateMu_;  // guards the three below; never held while waiting for I/O
    std::condition_variable stateCv_;
    std::shared_ptr<Signal> stop_;   // present exactly while a reader runs
    std::shared_ptr<Ack> stopping_;  // created by Stop, raised by the reader
    std::thread::id readerId_;

    std::mutex threadMu_;  // guards reader_
    std::thread reader_;
};

// A device on its own handle whose reader forwards the state blocks the device sends on its own
// (forwardStateReports, under the record's path), with a new record of its state. `rules` give
// the reader's timing and what a read error does; their onReport is filled here.
Linkage ownStateLink(std::shared_ptr<const HIDDeviceInfo> hid, HidDevice device,
                     LockedHidDevice::ReaderRules rules, std::uint8_t reportID, StateParser parse);

}  // namespace tovi::driver
