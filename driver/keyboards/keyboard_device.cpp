#include "driver/keyboards/keyboard_device.h"

#include "driver/keyboards/va73_image.h"
#include "driver/keyboards/va73_protocol.h"
#include "driver/locked_hid_device.h"

namespace tovi::driver {

namespace {
constexpr int kAbsentHandlePauseMs = 50;
}  // namespace

KeyboardDevice::KeyboardDevice(std::shared_ptr<const FamilyCommands> commands, std::uint16_t colourAddress,
                               Linkage linkage)
    : FamilyDevice(commands, std::move(linkage)),
      macroOPMap_(newMacroOPMap()),
      commands_(std::move(commands)),
      colourAddress_(colourAddress) {}

Linkage KeyboardDevice::ownLink(std::shared_ptr<HIDDeviceInfo> hid, HidDevice device, std::uint8_t reportID,
                                StateParser parse, bool readErrorEnds) {
    return ownStateLink(std::move(hid), std::move(device),
                        LockedHidDevice::ReaderRules{
                            .sliceMs = kReadSliceMs,
                            .reportLength = va73::kReportLength,  // the ZA-9R's as well
                            .absentHandlePauseMs = kAbsentHandlePauseMs,
                            // VA-73: unplugged ends the reader and the manager drops the device.
                            // ZA-9R: the slice is dropped and the reader waits a little before
                            // reading on (a keyboard that left the bus still ends it).
                            .onReadError = readErrorEnds ? LockedHidDevice::OnReadError::End
                                                         : LockedHidDevice::OnReadError::PauseAndGoOn,
                            .readErrorPauseMs = kReadErrorPauseMs,
                        },
                        reportID, parse);
}

List<LEDDefine> KeyboardDevice::GetCustomLE() {
    auto s = session();
    if (!s.port) return std::nullopt;
    auto block = commands_->ReadFlash(*s.port, colourAddress_, va73::kColourBlockSize);
    if (!block) return std::nullopt;
    return va73::decodeCustomLE(*block);
}

bool KeyboardDevice::SetCustomLE(const List<LEDDefine>& colours) {
    const auto block = va73::encodeCustomLE(colours);
    if (!block) return false;
    auto s = session();
    if (!s.port) return false;
    return commands_->WriteFlash(*s.port, colourAddress_, *block);
}

}  // namespace tovi::driver
