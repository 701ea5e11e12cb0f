#include "driver/locked_hid_device.h"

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

LockedHidDevice::LockedHidDevice(HidDevice device, ReaderRules rules)
    : rules_(std::move(rules)), device_(std::move(device)) {}

LockedHidDevice::~LockedHidDevice() {
    (void)Stop();
    std::lock_guard t(threadMu_);
    if (reader_.joinable()) reader_.join();
}

LockedHidDevice::Session LockedHidDevice::lockOperation() {
    {
        std::lock_guard g(gateMu_);
        ++waiting_;
    }
    std::unique_lock l(lk_);
    {
        std::lock_guard g(gateMu_);
        --waiting_;
    }
    gateCv_.notify_all();
    HidDevice* handle = device_ ? &*device_ : nullptr;
    return Session{std::move(l), handle};
}

void LockedHidDevice::waitReaderTurn(const Signal& stop) {
    std::unique_lock g(gateMu_);
    gateCv_.wait(g, [&] { return waiting_ == 0 || stop.raised.load(); });
}

void LockedHidDevice::pause(const Signal& stop, int ms) {
    std::unique_lock g(gateMu_);
    gateCv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return stop.raised.load(); });
}

// ---- lifecycle ----

Status LockedHidDevice::Start(DeviceNotifier* notifier) {
    std::lock_guard t(threadMu_);
    auto s = lockOperation();
    if (stop_) return Error{"device already started"};
    // A reader that ended by itself cleared stop_ in its last locked step and takes lk no
    // more, so it can be collected here.
    if (reader_.joinable()) reader_.join();
    stop_ = std::make_shared<Signal>();
    reader_ = std::thread(&LockedHidDevice::readData, this, stop_, notifier);
    readerId_ = reader_.get_id();
    return Status::Ok();
}

Status LockedHidDevice::Stop() {
    std::shared_ptr<Ack> ack;
    std::thread::id id;
    {
        auto s = lockOperation();
        if (!stop_) return Status::Ok();
        if (!stopping_) stopping_ = std::make_shared<Ack>();
        ack = stopping_;
        id = readerId_;
        {
            std::lock_guard g(gateMu_);
            stop_->raised = true;
        }
        gateCv_.notify_all();
    }
    ack->wait();
    // A Stop from the reader's own thread cannot join it; Start or the destructor will.
    if (id != std::this_thread::get_id()) {
        std::lock_guard t(threadMu_);
        if (reader_.joinable() && reader_.get_id() == id) reader_.join();
    }
    return Status::Ok();
}

bool LockedHidDevice::IsRun() {
    auto s = lockOperation();
    return stop_ != nullptr;
}

Status LockedHidDevice::Close() {
    auto s = lockOperation();
    if (!device_) return Error{"drvice already close"};
    device_->close();
    device_.reset();
    return Status::Ok();
}

// ---- the reader ----

void LockedHidDevice::endReader(std::unique_lock<std::mutex>* locked) {
    std::unique_lock<std::mutex> own;
    if (!locked) own = std::unique_lock(lk_);
    stop_.reset();
    auto ack = std::move(stopping_);
    stopping_.reset();
    if (locked) {
        locked->unlock();
    } else {
        own.unlock();
    }
    if (ack) ack->raise();
}

void LockedHidDevice::readData(std::shared_ptr<Signal> stop, DeviceNotifier* notifier) {
    try {
        std::vector<std::uint8_t> report(rules_.reportLength);
        for (;;) {
            if (stop->raised.load()) {
                endReader(nullptr);
                return;
            }
            waitReaderTurn(*stop);
            std::unique_lock l(lk_);
            if (stop->raised.load()) continue;
            if (!device_) {
                // Closed while running: read nothing, keep honouring the stop signal.
                l.unlock();
                pause(*stop, rules_.absentHandlePauseMs);
                continue;
            }
            auto n = device_->readTimeout(report, rules_.sliceMs);
            if (!n) {
                // A device that left the bus never answers this handle again, even back on the
                // same path: the reader ends, and the manager opens it afresh.
                if (rules_.onReadError == OnReadError::End || device_->gone()) {
                    // The manager sees IsRun false and recovers or drops the device.
                    endReader(&l);
                    return;
                }
                // Wait a little before the next read instead of spinning on a device that
                // fails every read at once until it is stopped.
                l.unlock();
                pause(*stop, rules_.readErrorPauseMs);
                continue;
            }
            if (*n == rules_.reportLength) rules_.onReport(report, notifier);
        }
    } catch (...) {
        if (notifier) notifier->Panic();
        endReader(nullptr);
    }
}

}  // namespace tovi::driver
