#include "driver/dongle/dongle_device.h"

#include <algorithm>

#include "driver/dongle/dongle_kb_device.h"
#include "driver/dongle/dongle_mouse_device.h"
#include "driver/dongle/dongle_protocol.h"

namespace tovi::driver {

using namespace dongle;

namespace {
constexpr int kReadSliceMs = 100;
// A receiver that never answers for its keyboard is asked at most every 64th time.
constexpr int kMaxKeyboardSkip = 63;

void takeIdentity(const RFDeviceInfo& from, RFDeviceInfo& to) {
    to.DeviceID = from.DeviceID;
    to.FWID = from.FWID;
    to.FWVersion = from.FWVersion;
}
}  // namespace

DongleDevice::DongleDevice(std::shared_ptr<const DongleDriver> driver,
                           std::shared_ptr<HIDDeviceInfo> hid, HidDevice device)
    : driver_(std::move(driver)),
      hid_(std::move(hid)),
      io_(hid_, std::move(device),
          LockedHidDevice::ReaderRules{
              .sliceMs = kReadSliceMs,
              .reportLength = kInputLength,
              .absentHandlePauseMs = kReadSliceMs,
              // A read error does not end the receiver's reader (it waits instead of spinning),
              // unless it says the receiver has left the bus: then the manager opens it afresh,
              // even when it is back on the same path before the next pass.
              .onReadError = LockedHidDevice::OnReadError::PauseAndGoOn,
              .readErrorPauseMs = kReadSliceMs,
              .onReport = [this](std::span<const std::uint8_t> report,
                                 DeviceNotifier* notifier) { handleReport(report, notifier); },
          }) {}

DongleDevice::~DongleDevice() = default;

void DongleDevice::noteStatus(const DeviceInfo& status) {
    std::lock_guard g(onlineMu_);
    online_ = Online{status.Mouse.Online, status.KB.Online};
}

bool DongleDevice::reportedOnline(Peripheral peripheral) {
    std::lock_guard g(onlineMu_);
    return online_ && (peripheral == Peripheral::Mouse ? online_->mouse : online_->keyboard);
}

// ---- lifecycle ----

Status DongleDevice::Start(DeviceNotifier* notifier) { return io_.Start(notifier); }
Status DongleDevice::Stop() { return io_.Stop(); }
bool DongleDevice::IsRun() { return io_.IsRun(); }
Status DongleDevice::Close() { return io_.Close(); }

// ---- the reader ----

void DongleDevice::handleReport(std::span<const std::uint8_t> report, DeviceNotifier* notifier) {
    if (report[0] != kReportID) return;
    if (report[1] == kStatusCode) {
        auto status = parseDeviceInfo(report);
        if (!status) return;
        noteStatus(*status);
        if (notifier) notifier->ReadData(hid_->Path, status);
    } else if (report[1] == kMouseStateCode) {
        auto state = parseMouseDeviceInfo(report);
        mouseState_->record(state);
        if (state && notifier) notifier->ReadData(pairedMouseKey(hid_->Path), state);
    }
}

// ---- operations ----

std::shared_ptr<DeviceInfo> DongleDevice::GetDeviceInfo() {
    auto s = io_.lockOperation();
    if (!s.port) return nullptr;
    auto& d = *s.port;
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
    if (keyboard) keyboard_ = keyboard;
    info->FWID = model->FWID;
    info->FWVersion = model->FWVersion;
    takeIdentity(*mouse, info->Mouse);
    if (keyboard) takeIdentity(*keyboard, info->KB);
    return info;
}

bool DongleDevice::UpgradeFireware(const std::string& /*path*/, DriverNotifier* /*notifier*/) {
    auto s = io_.lockOperation();
    if (!s.port) return false;
    return driver_->CMD_Boot(*s.port);
}

Session DongleDevice::relayTo(Peripheral peripheral) {
    Session s = io_.lockOperation();
    if (!s.port) return s;
    if (!reportedOnline(peripheral)) {
        if (auto status = driver_->CMD_GetDeviceInfo(*s.port)) noteStatus(*status);
        if (!reportedOnline(peripheral)) s.port.reset();
    }
    return s;
}

std::optional<RFDeviceInfo> DongleDevice::PairedKeyboard() {
    auto s = io_.lockOperation();
    if (keyboard_ || !s.port) return keyboard_;
    if (keyboardSkip_ > 0) {
        --keyboardSkip_;
        return std::nullopt;
    }
    keyboard_ = driver_->CMD_GetKBID(*s.port);
    if (!keyboard_) {
        keyboardSkip_ = keyboardSkipNext_;
        keyboardSkipNext_ = std::min(2 * keyboardSkipNext_ + 1, kMaxKeyboardSkip);
    }
    return keyboard_;
}

std::shared_ptr<Device> DongleDevice::NewDongleMouseDevice() {
    return std::make_shared<DongleMouseDevice>(shared_from_this());
}

std::shared_ptr<Device> DongleDevice::NewDongleKBDevice() {
    return std::make_shared<DongleKBDevice>(shared_from_this());
}

}  // namespace tovi::driver
