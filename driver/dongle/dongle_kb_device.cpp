#include "driver/dongle/dongle_kb_device.h"

#include "driver/dongle/dongle_device.h"
#include "driver/dongle/dongle_driver.h"
#include "driver/mouse_game/mouse_game_protocol.h"
#include "driver/keyboards/va73_image.h"

namespace tovi::driver {

using namespace va73;
using Peripheral = DongleDevice::Peripheral;

namespace {
// Control byte of the keyboard's state command: a plain read, or the reload after a write.
constexpr std::uint8_t kRead = 0x00;
constexpr std::uint8_t kReload = 0x80;
}  // namespace

DongleKBDevice::DongleKBDevice(std::shared_ptr<DongleDevice> dongle)
    : DonglePeripheralDevice(dongle, dongle::kKBFlash, dongle->stateOf(Peripheral::Keyboard)) {}

// ---- operations: VA-73's sequences over relayed commands ----

std::shared_ptr<DeviceInfo> DongleKBDevice::GetDeviceInfo() {
    auto s = dongle_->relayTo(Peripheral::Keyboard);
    if (!s.handle) return nullptr;
    const DongleDriver& drv = dongle_->driver();
    auto model = drv.CMD_GetKBModelInfo(*s.handle);
    if (!model) return nullptr;
    auto info = drv.CMD_GetKBDeviceInfo(*s.handle, kRead);
    if (!kept(info)) return nullptr;
    info->FWID = model->FWID;
    info->FWVersion = model->FWVersion;
    return info;
}

bool DongleKBDevice::SetLEDEffect(const LEDEffect& effect) {
    if (!mouse_game::validLEDEffect(effect)) return false;
    auto s = dongle_->relayTo(Peripheral::Keyboard);
    if (!s.handle) return false;
    auto reply = dongle_->driver().CMD_SetKBLEDEffect(*s.handle, effect);
    return kept(reply) && reply->LEDEffect == effect;
}

List<LEDDefine> DongleKBDevice::GetCustomLE() {
    auto s = dongle_->relayTo(Peripheral::Keyboard);
    if (!s.handle) return std::nullopt;
    auto block = ReadFlash(*s.handle, kColourAddress, kColourBlockSize);
    if (!block) return std::nullopt;
    return decodeCustomLE(*block);
}

bool DongleKBDevice::SetCustomLE(const List<LEDDefine>& colours) {
    const auto block = encodeCustomLE(colours);
    if (!block) return false;
    auto s = dongle_->relayTo(Peripheral::Keyboard);
    if (!s.handle) return false;
    return WriteFlash(*s.handle, kColourAddress, *block);
}

bool DongleKBDevice::SetKeyDefine(Profile profile) {
    const auto image = encodeFlashData(macroOPMap, profile);
    if (!image) return false;
    auto s = dongle_->relayTo(Peripheral::Keyboard);
    if (!s.handle) return false;
    if (!WriteFlash(*s.handle, kKeyImageAddress, *image)) return false;
    return kept(dongle_->driver().CMD_GetKBDeviceInfo(*s.handle, kReload));
}

bool DongleKBDevice::Reset() {
    auto s = dongle_->relayTo(Peripheral::Keyboard);
    if (!s.handle) return false;
    return dongle_->driver().CMD_KBReset(*s.handle);
}

// Nothing of these is kept by the keyboard; answered at once, without the receiver's lock.
bool DongleKBDevice::SetMode(std::uint8_t) { return false; }
bool DongleKBDevice::SetDPI(const List<DPI>&, const List<std::uint32_t>&) { return false; }
bool DongleKBDevice::SetReportRate(const List<std::uint32_t>&, const List<std::uint32_t>&) {
    return false;
}
bool DongleKBDevice::SetAdvanceSetting(const AdvanceSetting&) { return false; }
bool DongleKBDevice::SetConfigData(const ConfigData&) { return false; }
List<DPI> DongleKBDevice::GetDPI() { return std::nullopt; }
std::shared_ptr<ConfigData> DongleKBDevice::GetConfigData() { return nullptr; }
bool DongleKBDevice::UpdateLE(const List<LEDDefine>&) { return false; }
// A keyboard behind a receiver cannot be switched into its boot loader.
bool DongleKBDevice::UpgradeFireware(const std::string&, DriverNotifier*) { return false; }

}  // namespace tovi::driver
