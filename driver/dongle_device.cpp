#include "driver/dongle_device.h"

#include <array>
#include <chrono>

#include "driver/dongle_driver.h"
#include "driver/dongle_kb_device.h"
#include "driver/dongle_mouse_device.h"
#include "driver/dongle_protocol.h"

namespace tovi::driver {

using namespace dongle;

namespace {
constexpr int kReadSliceMs = 100;
constexpr auto kPause = std::chrono::milliseconds(kReadSliceMs);

void takeIdentity(const RFDeviceInfo& from, RFDeviceInfo& to) {
    to.DeviceID = from.DeviceID;
    to.FWID = from.FWID;
    to.FWVersion = from.FWVersion;
}
}  // namespace

void DongleDevice::Ack::raise() {
    {
        std::lock_guard g(m);
        done = true;
    }
    cv.notify_all();
}

void DongleDevice::Ack::wait() {
    std::unique_lock g(m);
    cv.wait(g, [this] { return done; });
}

DongleDevice::DongleDevice(std::shared_ptr<const DongleDriver> driver,
                           std::shared_ptr<HIDDeviceInfo> hid, HidDevice device)
    : driver_(std::move(driver)), hid_(std::move(hid)), device_(std::move(device)) {}

DongleDevice::~DongleDevice() {
    (void)Stop();
    std::lock_guard t(threadMu_);
    if (reader_.joinable()) reader_.join();
}

std::unique_lock<std::mutex> DongleDevice::lockOperation() {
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

void DongleDevice::waitReaderTurn(const Signal& stop) {
    std::unique_lock g(gateMu_);
    gateCv_.wait(g, [&] { return waiting_ == 0 || stop.raised.load(); });
}

void DongleDevice::pause(const Signal& stop) {
    std::unique_lock g(gateMu_);
    gateCv_.wait_for(g, kPause, [&] { return stop.raised.load(); });
}

void DongleDevice::noteStatus(const DeviceInfo& status) {
    online_ = Online{status.Mouse.Online, status.KB.Online};
}

// ---- lifecycle ----

Status DongleDevice::Start(DeviceNotifier* notifier) {
    std::lock_guard t(threadMu_);
    auto l = lockOperation();
    if (stop_) return Error{"device already started"};
    if (reader_.joinable()) reader_.join();  // an earlier reader that has ended
    notifier_ = notifier;
    stop_ = std::make_shared<Signal>();
    reader_ = std::thread(&DongleDevice::readData, this, stop_, notifier);
    readerId_ = reader_.get_id();
    return Status::Ok();
}

Status DongleDevice::Stop() {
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

bool DongleDevice::IsRun() {
    auto l = lockOperation();
    return stop_ != nullptr;
}

Status DongleDevice::Close() {
    auto l = lockOperation();
    if (!device_) return Error{"drvice already close"};
    device_->close();
    device_.reset();
    return Status::Ok();
}

// ---- the reader ----

void DongleDevice::endReader() {
    std::shared_ptr<Ack> ack;
    {
        std::lock_guard l(lk_);
        stop_.reset();
        ack = std::move(stopping_);
        stopping_.reset();
    }
    if (ack) ack->raise();
}

void DongleDevice::readData(std::shared_ptr<Signal> stop, DeviceNotifier* notifier) {
    try {
        for (;;) {
            if (stop->raised.load()) {
                endReader();
                return;
            }
            waitReaderTurn(*stop);
            std::unique_lock l(lk_);
            if (stop->raised.load()) continue;
            if (!device_) {
                l.unlock();
                pause(*stop);
                continue;
            }
            std::array<std::uint8_t, kInputLength> report{};
            auto n = device_->readTimeout(report, kReadSliceMs);
            if (!n) {
                // A receiver keeps its reader while it is on the bus; a pulled-out one fails
                // every read at once until the manager stops it, so wait instead of spinning.
                l.unlock();
                pause(*stop);
                continue;
            }
            if (*n != kInputLength || report[0] != kReportID) continue;
            if (report[1] == kStatusCode) {
                auto status = parseDeviceInfo(report);
                if (!status) continue;
                noteStatus(*status);
                if (notifier) notifier->ReadData(hid_->Path, status);
            } else if (report[1] == kMouseStateCode) {
                auto state = parseMouseDeviceInfo(report);
                if (state && notifier) notifier->ReadData(pairedMouseKey(hid_->Path), state);
            }
        }
    } catch (...) {
        if (notifier) notifier->Panic();
        endReader();
    }
}

// ---- operations ----

std::shared_ptr<DeviceInfo> DongleDevice::GetDeviceInfo() {
    auto l = lockOperation();
    if (!device_) return nullptr;
    auto& d = *device_;
    auto model = driver_->CMD_GetModelInfo(d);
    if (!model) return nullptr;
    auto info = driver_->CMD_GetDeviceInfo(d);
    if (!info) return nullptr;
    noteStatus(*info);
    auto mouse = driver_->CMD_GetMouseID(d);
    if (!mouse) return nullptr;
    // A receiver that does not answer for its keyboard is still taken with what it said
    // (no keyboard identity, so no keyboard entry) instead of being probed every second.
    auto keyboard = driver_->CMD_GetKBID(d);
    info->FWID = model->FWID;
    info->FWVersion = model->FWVersion;
    takeIdentity(*mouse, info->Mouse);
    if (keyboard) takeIdentity(*keyboard, info->KB);
    return info;
}

bool DongleDevice::UpgradeFireware(const std::string& /*path*/, DriverNotifier* /*notifier*/) {
    // Only the restart into the boot loader; the image goes to the boot-loader device.
    auto l = lockOperation();
    if (!device_) return false;
    return driver_->CMD_Boot(*device_);
}

DongleDevice::Session DongleDevice::relayTo(Peripheral peripheral) {
    Session s{lockOperation(), nullptr};
    if (!device_) return s;
    const auto isOnline = [&] {
        return online_ && (peripheral == Peripheral::Mouse ? online_->mouse : online_->keyboard);
    };
    if (!isOnline()) {
        if (auto status = driver_->CMD_GetDeviceInfo(*device_)) noteStatus(*status);
        if (!isOnline()) return s;
    }
    s.handle = &*device_;
    return s;
}

std::shared_ptr<Device> DongleDevice::NewDongleMouseDevice() {
    return std::make_shared<DongleMouseDevice>(shared_from_this());
}

std::shared_ptr<Device> DongleDevice::NewDongleKBDevice() {
    return std::make_shared<DongleKBDevice>(shared_from_this());
}

// A receiver configures nothing itself.
std::shared_ptr<ConfigData> DongleDevice::GetConfigData() { return nullptr; }
List<LEDDefine> DongleDevice::GetCustomLE() { return std::nullopt; }
List<DPI> DongleDevice::GetDPI() { return std::nullopt; }
bool DongleDevice::Reset() { return false; }
bool DongleDevice::SetAdvanceSetting(const AdvanceSetting&) { return false; }
bool DongleDevice::SetConfigData(const ConfigData&) { return false; }
bool DongleDevice::SetCustomLE(const List<LEDDefine>&) { return false; }
bool DongleDevice::SetDPI(const List<DPI>&, const List<std::uint32_t>&) { return false; }
bool DongleDevice::SetKeyDefine(Profile) { return false; }
bool DongleDevice::SetLEDEffect(const LEDEffect&) { return false; }
bool DongleDevice::SetMode(std::uint8_t) { return false; }
bool DongleDevice::SetReportRate(const List<std::uint32_t>&, const List<std::uint32_t>&) {
    return false;
}
bool DongleDevice::UpdateLE(const List<LEDDefine>&) { return false; }

}  // namespace tovi::driver
