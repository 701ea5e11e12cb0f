#include "driver/keyboards/keyboard_device.h"

namespace tovi::driver {

namespace {
constexpr std::size_t kReportLength = 32;
constexpr std::uint8_t kDeviceInfoCode = 0x20;
constexpr int kAbsentHandlePauseMs = 50;
}  // namespace

KeyboardDevice::KeyboardDevice(std::shared_ptr<HIDDeviceInfo> hid, HidDevice device,
                               ReaderRules rules)
    : hid_(std::move(hid)),
      rules_(std::move(rules)),
      io_(hid_, std::move(device),
          LockedHidDevice::ReaderRules{
              .sliceMs = kReadSliceMs,
              .reportLength = kReportLength,
              .absentHandlePauseMs = kAbsentHandlePauseMs,
              // VA-73: unplugged ends the reader and the manager drops the device. ZA-9R:
              // the slice is dropped and the reader waits a little before reading on (a
              // keyboard that left the bus still ends it).
              .onReadError = rules_.readErrorEnds ? LockedHidDevice::OnReadError::End
                                                  : LockedHidDevice::OnReadError::PauseAndGoOn,
              .readErrorPauseMs = kReadErrorPauseMs,
              .onReport = [this](std::span<const std::uint8_t> report,
                                 DeviceNotifier* notifier) { handleReport(report, notifier); },
          }) {}

KeyboardDevice::~KeyboardDevice() = default;

Status KeyboardDevice::Start(DeviceNotifier* notifier) { return io_.Start(notifier); }
Status KeyboardDevice::Stop() { return io_.Stop(); }
bool KeyboardDevice::IsRun() { return io_.IsRun(); }
Status KeyboardDevice::Close() { return io_.Close(); }

void KeyboardDevice::handleReport(std::span<const std::uint8_t> report, DeviceNotifier* notifier) {
    if (report[0] == rules_.reportID && report[1] == kDeviceInfoCode) {
        auto info = rules_.parse(report);
        state_.record(info);
        if (info && notifier) notifier->ReadData(hid_->Path, info);
    }
}

}  // namespace tovi::driver
