#include "driver/va73_keyboard_device.h"

#include <array>
#include <chrono>

namespace tovi::driver {

namespace {
constexpr std::size_t kReportLength = 32;
constexpr std::uint8_t kDeviceInfoCode = 0x20;
constexpr int kAbsentHandlePauseMs = 50;
}  // namespace

void KeyboardDevice::Ack::raise() {
    {
        std::lock_guard g(m);
        done = true;
    }
    cv.notify_all();
}

void KeyboardDevice::Ack::wait() {
    std::unique_lock g(m);
    cv.wait(g, [this] { return done; });
}

KeyboardDevice::KeyboardDevice(std::shared_ptr<HIDDeviceInfo> hid, HidDevice device,
                               ReaderRules rules)
    : hid_(std::move(hid)), rules_(std::move(rules)), device_(std::move(device)) {}

KeyboardDevice::~KeyboardDevice() {
    (void)Stop();
    std::lock_guard t(threadMu_);
    if (reader_.joinable()) reader_.join();
}

std::unique_lock<std::mutex> KeyboardDevice::lockOperation() {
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
    return l;
}

void KeyboardDevice::waitReaderTurn(const Signal& stop) {
    std::unique_lock g(gateMu_);
    gateCv_.wait(g, [&] { return waiting_ == 0 || stop.raised.load(); });
}

void KeyboardDevice::pause(const Signal& stop, int ms) {
    std::unique_lock g(gateMu_);
    gateCv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return stop.raised.load(); });
}

// ---- lifecycle ----

Status KeyboardDevice::Start(DeviceNotifier* notifier) {
    std::lock_guard t(threadMu_);
    auto l = lockOperation();
    if (stop_) return Error{"device already started"};
    // A reader that ended by itself cleared stop_ in its last locked step and takes lk no
    // more, so it can be collected here.
    if (reader_.joinable()) reader_.join();
    notifier_ = notifier;
    stop_ = std::make_shared<Signal>();
    reader_ = std::thread(&KeyboardDevice::readData, this, stop_, notifier);
    readerId_ = reader_.get_id();
    return Status::Ok();
}

Status KeyboardDevice::Stop() {
    std::shared_ptr<Ack> ack;
    std::thread::id id;
    {
        auto l = lockOperation();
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
    if (id != std::this_thread::get_id()) {
        std::lock_guard t(threadMu_);
        if (reader_.joinable() && reader_.get_id() == id) reader_.join();
    }
    return Status::Ok();
}

bool KeyboardDevice::IsRun() {
    auto l = lockOperation();
    return stop_ != nullptr;
}

Status KeyboardDevice::Close() {
    auto l = lockOperation();
    if (!device_) return Error{"drvice already close"};
    device_->close();
    device_.reset();
    return Status::Ok();
}

// ---- the reader ----

void KeyboardDevice::endReader(std::unique_lock<std::mutex>* locked) {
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

void KeyboardDevice::readData(std::shared_ptr<Signal> stop, DeviceNotifier* notifier) {
    try {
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
                pause(*stop, kAbsentHandlePauseMs);
                continue;
            }
            std::array<std::uint8_t, kReportLength> report{};
            auto n = device_->readTimeout(report, kReadSliceMs);
            if (!n) {
                if (rules_.readErrorEnds) {
                    // Unplugged: end quietly; the manager sees IsRun false and drops the device.
                    endReader(&l);
                    return;
                }
                // The slice is dropped; wait a little before the next read instead of spinning
                // on a keyboard that is gone.
                l.unlock();
                pause(*stop, kReadErrorPauseMs);
                continue;
            }
            if (*n == kReportLength && report[0] == rules_.reportID &&
                report[1] == kDeviceInfoCode) {
                auto info = rules_.parse(report);
                if (info && notifier) notifier->ReadData(hid_->Path, info);
            }
        }
    } catch (...) {
        if (notifier) notifier->Panic();
        endReader(nullptr);
    }
}

}  // namespace tovi::driver
