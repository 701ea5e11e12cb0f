#include "driver/locked_hid_device.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace tovi::driver {

void LockedHidDevice::Ack::raise() {
    {
        std::lock_guard g(m);
        done = true;
    }
    cv.notify_all();
}

void LockedHidDevice::Ack::wait() {
    std::unique_lock g(m);
    cv.wait(g, [this] { return done; });
}

LockedHidDevice::LockedHidDevice(std::shared_ptr<const HIDDeviceInfo> hid, HidDevice device,
                                 ReaderRules rules)
    : hid_(std::move(hid)), rules_(std::move(rules)), device_(std::move(device)) {}

LockedHidDevice::~LockedHidDevice() {
    (void)Stop();
    std::lock_guard t(threadMu_);
    if (reader_.joinable()) reader_.join();
}

Session LockedHidDevice::lockOperation() {
    std::unique_lock l(opMu_);
    Session s{std::move(l), std::nullopt};
    if (device_) s.port.emplace(*device_, mailbox_);
    return s;
}

void LockedHidDevice::pause(const Signal& stop, int ms) {
    std::unique_lock g(stateMu_);
    stateCv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return stop.raised.load(); });
}

// ---- lifecycle ----

Status LockedHidDevice::Start(DeviceNotifier* notifier) {
    std::lock_guard t(threadMu_);
    // No command is in flight while the input changes hands.
    std::lock_guard op(opMu_);
    {
        // Only Start sets stop_, and Start is serialised by threadMu_.
        std::lock_guard g(stateMu_);
        if (stop_) return Error{"device already started"};
    }
    // A reader that ended by itself cleared stop_ in its last step and touches nothing after
    // it, so it can be collected here.
    if (reader_.joinable()) reader_.join();
    // A closed device gets no input handle; its reader then reads nothing until stopped.
    if (device_) {
        if (!hid_) return Error{"hidapi: failed to open device"};
        auto opened = hid::open(*hid_);
        if (!opened) return Error{opened.error()};
        const auto r = readMu_.take();
        input_ = std::move(opened).value();
    }
    std::lock_guard g(stateMu_);
    stop_ = std::make_shared<Signal>();
    mailbox_.readerStarted();
    reader_ = std::thread(&LockedHidDevice::readData, this, stop_, notifier);
    readerId_ = reader_.get_id();
    return Status::Ok();
}

Status LockedHidDevice::Stop() {
    std::shared_ptr<Ack> ack;
    std::thread::id id;
    {
        std::lock_guard g(stateMu_);
        if (!stop_) return Status::Ok();
        if (!stopping_) stopping_ = std::make_shared<Ack>();
        ack = stopping_;
        id = readerId_;
        stop_->raised = true;
    }
    stateCv_.notify_all();
    ack->wait();
    // A Stop from the reader's own thread cannot join it; Start or the destructor will.
    if (id != std::this_thread::get_id()) {
        std::lock_guard t(threadMu_);
        if (reader_.joinable() && reader_.get_id() == id) reader_.join();
    }
    return Status::Ok();
}

bool LockedHidDevice::IsRun() {
    std::lock_guard g(stateMu_);
    return stop_ != nullptr;
}

Status LockedHidDevice::Close() {
    std::lock_guard op(opMu_);
    const auto r = readMu_.take();
    if (!device_) return Error{"drvice already close"};
    device_.reset();
    input_.reset();
    return Status::Ok();
}

// ---- the reader ----

void LockedHidDevice::endReader() {
    {
        const auto r = readMu_.take();
        input_.reset();
    }
    std::shared_ptr<Ack> ack;
    {
        std::lock_guard g(stateMu_);
        stop_.reset();
        ack = std::move(stopping_);
        stopping_.reset();
        mailbox_.readerEnded();
    }
    if (ack) ack->raise();
}

bool LockedHidDevice::goesOnAfter(bool deviceGone) const {
    // A device that left the bus never answers this handle again, even back on the same path:
    // the reader ends, and the manager opens it afresh.
    return rules_.onReadError == OnReadError::PauseAndGoOn && !deviceGone;
}

void LockedHidDevice::hand(std::span<const std::uint8_t> report, std::size_t length,
                           DeviceNotifier* notifier) {
    if (mailbox_.offer(report)) return;
    if (length == rules_.reportLength) rules_.onReport(report, notifier);
}

void LockedHidDevice::readData(std::shared_ptr<Signal> stop, DeviceNotifier* notifier) {
    try {
        std::vector<std::uint8_t> report(rules_.reportLength);
        while (!stop->raised.load()) {
            std::optional<Result<std::size_t>> read;  // none: the handle is closed
            bool gone = false;                         // the read failed as the device left
            {
                const auto r = readMu_.takeForRound();   // after a waiting Start or Close
                if (input_) {
                    std::fill(report.begin(), report.end(), 0);
                    const bool idle = mailbox_.readBegins();
                    read = input_->readTimeout(report, idle ? std::max(rules_.sliceMs, kIdleSliceMs) : rules_.sliceMs);
                    mailbox_.readReturned();
                    gone = !*read && input_->gone();
                }
            }
            if (!read) {
                // Closed while running: read nothing, keep honouring the stop signal.
                pause(*stop, rules_.absentHandlePauseMs);
                continue;
            }
            if (!*read) {
                mailbox_.readDone();
                // The one place a read error is seen.
                if (!goesOnAfter(gone)) break;
                // Wait a little before the next read instead of spinning on a device that
                // fails every read at once until it is stopped.
                pause(*stop, rules_.readErrorPauseMs);
                continue;
            }
            if (**read > 0) hand(report, **read, notifier);
            mailbox_.readDone();
        }
        if (stop->raised.load()) handOverWaitingReply(report, notifier);
    } catch (...) {
        if (notifier) notifier->Panic();
    }
    // Unplugged (End) or told to stop: the manager sees IsRun false and recovers or drops
    // the device.
    endReader();
}

void LockedHidDevice::handOverWaitingReply(std::vector<std::uint8_t>& report, DeviceNotifier* notifier) {
    for (int i = 0; i < kLastReadsAtStop; ++i) {
        std::optional<Result<std::size_t>> read;
        {
            const auto r = readMu_.takeForRound();
            const bool idle = mailbox_.readBegins();
            if (!idle && input_) {
                std::fill(report.begin(), report.end(), 0);
                read = input_->readTimeout(report, 0);
            }
            mailbox_.readReturned();
        }
        const bool got = read && *read && **read > 0;
        if (got) hand(report, **read, notifier);
        mailbox_.readDone();
        if (!got) return;
    }
}

Linkage ownStateLink(std::shared_ptr<const HIDDeviceInfo> hid, HidDevice device,
                     LockedHidDevice::ReaderRules rules, std::uint8_t reportID, StateParser parse) {
    auto state = std::make_shared<StateRecord>();
    rules.onReport = forwardStateReports(reportID, parse, state, hid ? hid->Path : std::string());
    auto link = std::make_unique<LockedHidDevice>(std::move(hid), std::move(device), std::move(rules));
    return Linkage{std::move(state), std::move(link)};
}

}  // namespace tovi::driver
