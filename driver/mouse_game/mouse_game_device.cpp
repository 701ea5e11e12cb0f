#include "driver/mouse_game/mouse_game_device.h"

#include <vector>

#include "driver/mouse_game/mouse_game_driver.h"
#include "driver/mouse_game/mouse_game_image.h"
#include "driver/mouse_game/mouse_game_protocol.h"

namespace tovi::driver {

using namespace mouse_game;

namespace {
constexpr int kReadSliceMs = 100;
}  // namespace

MouseGameDevice::MouseGameDevice(std::shared_ptr<const MouseGameDriver> driver,
                                 std::shared_ptr<HIDDeviceInfo> hid, HidDevice device)
    : driver_(std::move(driver)),
      hid_(std::move(hid)),
      io_(hid_, std::move(device),
          LockedHidDevice::ReaderRules{
              .sliceMs = kReadSliceMs,
              .reportLength = kReportLength,
              .absentHandlePauseMs = kReadSliceMs,
              // Unplugged or failed: end quietly; the manager sees IsRun false and recovers.
              .onReadError = LockedHidDevice::OnReadError::End,
              .readErrorPauseMs = 0,
              .onReport = [this](std::span<const std::uint8_t> report,
                                 DeviceNotifier* notifier) { handleReport(report, notifier); },
          }) {}

MouseGameDevice::~MouseGameDevice() = default;

// ---- lifecycle ----

Status MouseGameDevice::Start(DeviceNotifier* notifier) { return io_.Start(notifier); }
Status MouseGameDevice::Stop() { return io_.Stop(); }
bool MouseGameDevice::IsRun() { return io_.IsRun(); }
Status MouseGameDevice::Close() { return io_.Close(); }

// ---- the reader ----

void MouseGameDevice::handleReport(std::span<const std::uint8_t> report, DeviceNotifier* notifier) {
    if (report[0] == kReportID && report[1] == cmd::DeviceInfo.code) {
        auto info = parseDeviceInfo(report);
        state_.record(info);
        if (info && notifier) notifier->ReadData(hid_->Path, info);
    }
}

bool MouseGameDevice::kept(const std::shared_ptr<DeviceInfo>& state) {
    state_.record(state);
    return state != nullptr;
}

std::shared_ptr<DeviceInfo> MouseGameDevice::LastState() { return state_.latest(); }

// ---- operations ----

std::shared_ptr<DeviceInfo> MouseGameDevice::GetDeviceInfo() {
    auto s = io_.lockOperation();
    if (!s.handle) return nullptr;
    auto& d = *s.handle;
    auto model = driver_->CMD_GetModelInfo(d);
    if (!model) return nullptr;
    auto info = driver_->CMD_GetDeviceInfo(d, 0, 0);
    if (!kept(info)) return nullptr;
    auto dpi = driver_->CMD_GetDPIInfo(d, kDPIRead, std::nullopt);
    if (!dpi) return nullptr;

    auto sensor = std::make_shared<SensorInfo>();
    sensor->DPIType = dpi->DPIType;
    if (dpi->DPIType == 1 || dpi->DPIType == 2) {
        // A failed table read leaves the steps unknown but does not fail the operation.
        sensor->DPIs = driver_->CMD_GetDPIs(d, dpi->DPIType);
    }
    info->FWID = model->FWID;
    info->FWVersion = model->FWVersion;
    info->SensorID = dpi->SensorID;
    info->SensorInfo = std::move(sensor);
    return info;
}

List<DPI> MouseGameDevice::GetDPI() {
    auto s = io_.lockOperation();
    if (!s.handle) return std::nullopt;
    auto dpi = driver_->CMD_GetDPIInfo(*s.handle, kDPIRead, std::nullopt);
    if (!dpi) return std::nullopt;
    std::vector<DPI> out;
    for (std::uint8_t v : dpi->DPIValues) out.push_back(DPI{0, 0, v});
    return out;
}

bool MouseGameDevice::SetDPI(const List<DPI>& dpis, const List<std::uint32_t>& levels) {
    const std::size_t count = dpis ? dpis->size() : 0;
    if (count > kDPISlots || !validLevels(levels)) return false;
    std::vector<std::uint8_t> values;
    if (dpis) {
        for (const auto& d : *dpis) values.push_back(d.Value);
    }
    values.resize(kDPISlots, 0xFF);
    std::vector<std::uint8_t> lv;
    for (std::uint32_t v : *levels) lv.push_back(static_cast<std::uint8_t>(v));

    auto s = io_.lockOperation();
    if (!s.handle) return false;
    if (!driver_->CMD_GetDPIInfo(*s.handle, kDPIWrite, values)) return false;
    return kept(driver_->CMD_SetDPILevels(*s.handle, lv));
}

bool MouseGameDevice::SetMode(std::uint8_t mode) {
    if (mode > 3) return false;
    auto s = io_.lockOperation();
    if (!s.handle) return false;
    return kept(driver_->CMD_GetDeviceInfo(*s.handle, (mode & 3) | block::kSelectMode, 0));
}

bool MouseGameDevice::SetReportRate(const List<std::uint32_t>& usb, const List<std::uint32_t>& wl) {
    if (!validRates(usb) || !validRates(wl)) return false;
    auto s = io_.lockOperation();
    if (!s.handle) return false;
    return kept(driver_->CMD_SetReportRate(*s.handle, *usb, *wl));
}

bool MouseGameDevice::SetAdvanceSetting(const AdvanceSetting& setting) {
    if (!validAdvanceSetting(setting)) return false;
    auto s = io_.lockOperation();
    if (!s.handle) return false;
    return kept(driver_->CMD_SetAdvanceSetting(*s.handle, setting));
}

bool MouseGameDevice::SetLEDEffect(const LEDEffect& effect) {
    if (!validLEDEffect(effect)) return false;
    auto s = io_.lockOperation();
    if (!s.handle) return false;
    auto reply = driver_->CMD_SetLEDEffect(*s.handle, effect);
    return kept(reply) && reply->LEDEffect == effect;
}

std::shared_ptr<ConfigData> MouseGameDevice::GetConfigData() {
    auto s = io_.lockOperation();
    if (!s.handle) return nullptr;
    auto block = driver_->ReadFlash(*s.handle, kConfigAddress, kConfigBlockSize);
    if (!block) return nullptr;
    auto config = decodeConfigData(*block);
    if (!config) return nullptr;
    return std::make_shared<ConfigData>(std::move(config).value());
}

bool MouseGameDevice::SetConfigData(const ConfigData& config) {
    // Refuse what the block cannot hold before touching the device.
    std::vector<std::uint8_t> probe(kConfigBlockSize, 0);
    if (!encodeConfigData(probe, config)) return false;

    auto s = io_.lockOperation();
    if (!s.handle) return false;
    auto block = driver_->ReadFlash(*s.handle, kConfigAddress, kConfigBlockSize);
    if (!block) return false;
    if (!encodeConfigData(*block, config)) return false;
    if (!driver_->WriteFlash(*s.handle, kConfigAddress, *block)) return false;
    return kept(driver_->CMD_GetDeviceInfo(*s.handle, block::kReload, 0));
}

bool MouseGameDevice::SetKeyDefine(Profile profile) {
    auto image = encodeFlashData(driver_->macroOPMap, profile);
    if (!image) return false;

    auto s = io_.lockOperation();
    if (!s.handle) return false;
    if (!driver_->WriteFlash(*s.handle, kKeyImageAddress, *image)) return false;
    return kept(driver_->CMD_GetDeviceInfo(*s.handle, block::kReload, 0));
}

bool MouseGameDevice::Reset() {
    auto s = io_.lockOperation();
    if (!s.handle) return false;
    return driver_->CMD_Reset(*s.handle);
}

bool MouseGameDevice::UpgradeFireware(const std::string& /*path*/, DriverNotifier* /*notifier*/) {
    // Only the restart into the boot loader; the upgrade itself runs on the boot-loader device.
    auto s = io_.lockOperation();
    if (!s.handle) return false;
    return driver_->CMD_Boot(*s.handle);
}

List<LEDDefine> MouseGameDevice::GetCustomLE() { return std::nullopt; }

bool MouseGameDevice::SetCustomLE(const List<LEDDefine>& /*colours*/) { return false; }

bool MouseGameDevice::UpdateLE(const List<LEDDefine>& /*colours*/) { return false; }

}  // namespace tovi::driver
