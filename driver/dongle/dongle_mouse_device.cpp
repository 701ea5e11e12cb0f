#include "driver/dongle/dongle_mouse_device.h"

#include "driver/dongle/dongle_device.h"
#include "driver/dongle/dongle_driver.h"
#include "driver/mouse_game/mouse_game_image.h"
#include "driver/mouse_game/mouse_game_protocol.h"

namespace tovi::driver {

using namespace mouse_game;
using Peripheral = DongleDevice::Peripheral;

DongleMouseDevice::DongleMouseDevice(std::shared_ptr<DongleDevice> dongle)
    : DonglePeripheralDevice(dongle, dongle::kMouseFlash, dongle->stateOf(Peripheral::Mouse)) {}

// ---- operations: the wired mouse's sequences over relayed commands ----

std::shared_ptr<DeviceInfo> DongleMouseDevice::GetDeviceInfo() {
    auto s = dongle_->relayTo(Peripheral::Mouse);
    if (!s.handle) return nullptr;
    const DongleDriver& drv = dongle_->driver();
    auto& d = *s.handle;
    auto model = drv.CMD_GetMouseModelInfo(d);
    if (!model) return nullptr;
    auto info = drv.CMD_GetMouseDeviceInfo(d, 0, 0);
    if (!kept(info)) return nullptr;
    auto dpi = drv.CMD_GetMouseDPIInfo(d, kDPIRead, std::nullopt);
    if (!dpi) return nullptr;

    auto sensor = std::make_shared<SensorInfo>();
    sensor->DPIType = dpi->DPIType;
    if (dpi->DPIType == 1 || dpi->DPIType == 2) {
        // A failed table read leaves the steps unknown but does not fail the operation.
        sensor->DPIs = drv.CMD_GetMouseDPIs(d, dpi->DPIType);
    }
    info->FWID = model->FWID;
    info->FWVersion = model->FWVersion;
    info->SensorID = dpi->SensorID;
    info->SensorInfo = std::move(sensor);
    return info;
}

List<DPI> DongleMouseDevice::GetDPI() {
    auto s = dongle_->relayTo(Peripheral::Mouse);
    if (!s.handle) return std::nullopt;
    auto dpi = dongle_->driver().CMD_GetMouseDPIInfo(*s.handle, kDPIRead, std::nullopt);
    if (!dpi) return std::nullopt;
    std::vector<DPI> out;
    for (std::uint8_t v : dpi->DPIValues) out.push_back(DPI{0, 0, v});
    return out;
}

bool DongleMouseDevice::SetDPI(const List<DPI>& dpis, const List<std::uint32_t>& levels) {
    const std::size_t count = dpis ? dpis->size() : 0;
    if (count > kDPISlots || !validLevels(levels)) return false;
    std::vector<std::uint8_t> values;
    if (dpis) {
        for (const auto& d : *dpis) values.push_back(d.Value);
    }
    values.resize(kDPISlots, 0xFF);
    std::vector<std::uint8_t> lv;
    for (std::uint32_t v : *levels) lv.push_back(static_cast<std::uint8_t>(v));

    auto s = dongle_->relayTo(Peripheral::Mouse);
    if (!s.handle) return false;
    const DongleDriver& drv = dongle_->driver();
    if (!drv.CMD_GetMouseDPIInfo(*s.handle, kDPIWrite, values)) return false;
    return kept(drv.CMD_SetMouseDPILevels(*s.handle, lv));
}

bool DongleMouseDevice::SetMode(std::uint8_t mode) {
    if (mode > 3) return false;
    auto s = dongle_->relayTo(Peripheral::Mouse);
    if (!s.handle) return false;
    return kept(dongle_->driver().CMD_GetMouseDeviceInfo(*s.handle, (mode & 3) | block::kSelectMode, 0));
}

bool DongleMouseDevice::SetReportRate(const List<std::uint32_t>& usb,
                                      const List<std::uint32_t>& wl) {
    if (!validRates(usb) || !validRates(wl)) return false;
    auto s = dongle_->relayTo(Peripheral::Mouse);
    if (!s.handle) return false;
    return kept(dongle_->driver().CMD_SetMouseReportRate(*s.handle, *usb, *wl));
}

bool DongleMouseDevice::SetAdvanceSetting(const AdvanceSetting& setting) {
    if (!validAdvanceSetting(setting)) return false;
    auto s = dongle_->relayTo(Peripheral::Mouse);
    if (!s.handle) return false;
    return kept(dongle_->driver().CMD_SetMouseAdvanceSetting(*s.handle, setting));
}

bool DongleMouseDevice::SetLEDEffect(const LEDEffect& effect) {
    if (!validLEDEffect(effect)) return false;
    auto s = dongle_->relayTo(Peripheral::Mouse);
    if (!s.handle) return false;
    auto reply = dongle_->driver().CMD_SetMouseLEDEffect(*s.handle, effect);
    return kept(reply) && reply->LEDEffect == effect;
}

std::shared_ptr<ConfigData> DongleMouseDevice::GetConfigData() {
    auto s = dongle_->relayTo(Peripheral::Mouse);
    if (!s.handle) return nullptr;
    auto block = ReadFlash(*s.handle, kConfigAddress, kConfigBlockSize);
    if (!block) return nullptr;
    auto config = decodeConfigData(*block);
    if (!config) return nullptr;
    return std::make_shared<ConfigData>(std::move(config).value());
}

bool DongleMouseDevice::SetConfigData(const ConfigData& config) {
    // Refuse what the block cannot hold before touching the device.
    std::vector<std::uint8_t> probe(kConfigBlockSize, 0);
    if (!encodeConfigData(probe, config)) return false;

    auto s = dongle_->relayTo(Peripheral::Mouse);
    if (!s.handle) return false;
    auto block = ReadFlash(*s.handle, kConfigAddress, kConfigBlockSize);
    if (!block) return false;
    if (!encodeConfigData(*block, config)) return false;
    if (!WriteFlash(*s.handle, kConfigAddress, *block)) return false;
    return kept(dongle_->driver().CMD_GetMouseDeviceInfo(*s.handle, block::kReload, 0));
}

bool DongleMouseDevice::SetKeyDefine(Profile profile) {
    auto image = encodeFlashData(macroOPMap, profile);
    if (!image) return false;

    auto s = dongle_->relayTo(Peripheral::Mouse);
    if (!s.handle) return false;
    if (!WriteFlash(*s.handle, kKeyImageAddress, *image)) return false;
    return kept(dongle_->driver().CMD_GetMouseDeviceInfo(*s.handle, block::kReload, 0));
}

bool DongleMouseDevice::Reset() {
    auto s = dongle_->relayTo(Peripheral::Mouse);
    if (!s.handle) return false;
    return dongle_->driver().CMD_MouseReset(*s.handle);
}

// A mouse behind a receiver cannot be switched into its boot loader.
bool DongleMouseDevice::UpgradeFireware(const std::string&, DriverNotifier*) { return false; }
List<LEDDefine> DongleMouseDevice::GetCustomLE() { return std::nullopt; }
bool DongleMouseDevice::SetCustomLE(const List<LEDDefine>&) { return false; }
bool DongleMouseDevice::UpdateLE(const List<LEDDefine>&) { return false; }

}  // namespace tovi::driver
