/*
 * Runs each mouse operation as a sequence of commands on one session, giving up as soon as the
 * session has no port or a step fails. Arguments are checked, and flash images are built, before
 * the session is opened, so refused input never reaches the device. The state-changing commands
 * return what kept makes of the device's reply. Flash writes are followed by a reload command.
 */
#include "driver/mouse_game/mouse_game_device.h"

#include <vector>

#include "driver/locked_hid_device.h"
#include "driver/mouse_game/mouse_game_driver.h"
#include "driver/mouse_game/mouse_game_image.h"
#include "driver/mouse_game/mouse_game_protocol.h"

namespace tovi::driver {

using namespace mouse_game;

namespace {
// Both the read slice and the pause while the handle is absent use this one interval.
constexpr int kReadSliceMs = 100;
}  // namespace

// parseDeviceInfo reads the state blocks the reader receives unasked, as well as the replies.
MouseGameDevice::MouseGameDevice(std::shared_ptr<const MouseGameDriver> driver,
                                 std::shared_ptr<HIDDeviceInfo> hid, HidDevice device)
    : MouseGameDevice(std::move(driver),
                      ownStateLink(std::move(hid), std::move(device),
                                   LockedHidDevice::ReaderRules{
                                       .sliceMs = kReadSliceMs,
                                       .reportLength = kReportLength,
                                       .absentHandlePauseMs = kReadSliceMs,
                                       // Unplugged or failed: end quietly; the manager sees
                                       // IsRun false and recovers.
                                       .onReadError = LockedHidDevice::OnReadError::End,
                                       .readErrorPauseMs = 0,
                                   },
                                   kReportID, &parseDeviceInfo)) {}

// The macro-step map is built once per device and reused by every SetKeyDefine.
MouseGameDevice::MouseGameDevice(std::shared_ptr<const MouseGameCommands> commands, Linkage linkage)
    : FamilyDevice(commands, std::move(linkage)), commands_(std::move(commands)), macroOPMap_(newMacroOPMap()) {}

// Three reads, in order: model info (FWID, FWVersion), the state block, then the DPI info
// (sensor). A failure at any one of them fails the whole call.
std::shared_ptr<DeviceInfo> MouseGameDevice::GetDeviceInfo() {
    auto s = session();
    if (!s.port) return nullptr;
    auto& d = *s.port;
    auto model = commands_->CMD_GetModelInfo(d);
    if (!model) return nullptr;
    auto info = commands_->CMD_GetDeviceInfo(d, 0, 0);
    if (!kept(info)) return nullptr;
    auto dpi = commands_->CMD_GetDPIInfo(d, kDPIRead, std::nullopt);
    if (!dpi) return nullptr;

    auto sensor = std::make_shared<SensorInfo>();
    sensor->DPIType = dpi->DPIType;
    // parseDPIs knows only table types 1 and 2, so no table is requested for other types.
    if (dpi->DPIType == 1 || dpi->DPIType == 2) {
        // A failed table read leaves the steps unknown but does not fail the operation.
        sensor->DPIs = commands_->CMD_GetDPIs(d, dpi->DPIType);
    }
    // The state reply becomes the result, completed with the model's and the sensor's fields.
    info->FWID = model->FWID;
    info->FWVersion = model->FWVersion;
    info->SensorID = dpi->SensorID;
    info->SensorInfo = std::move(sensor);
    return info;
}

List<DPI> MouseGameDevice::GetDPI() {
    auto s = session();
    if (!s.port) return std::nullopt;
    auto dpi = commands_->CMD_GetDPIInfo(*s.port, kDPIRead, std::nullopt);
    if (!dpi) return std::nullopt;
    std::vector<DPI> out;
    // Only the stored byte value is known here; the step index and the DPI stay 0.
    for (std::uint8_t v : dpi->DPIValues) out.push_back(DPI{0, 0, v});
    return out;
}

bool MouseGameDevice::SetDPI(const List<DPI>& dpis, const List<std::uint32_t>& levels) {
    const std::size_t count = dpis ? dpis->size() : 0;
    // Refused before any exchange. validLevels requires exactly kModes levels, each within the
    // level field, so the dereference below has a list to read.
    if (count > kDPISlots || !validLevels(levels)) return false;
    std::vector<std::uint8_t> values;
    if (dpis) {
        for (const auto& d : *dpis) values.push_back(d.Value);
    }
    // Unused slots are padded with 0xFF: three DPIs give three values followed by 0xFF up to
    // kDPISlots.
    values.resize(kDPISlots, 0xFF);
    std::vector<std::uint8_t> lv;
    for (std::uint32_t v : *levels) lv.push_back(static_cast<std::uint8_t>(v));

    auto s = session();
    if (!s.port) return false;
    // Values are written before levels; if the level write fails, the new values are already on
    // the device.
    if (!commands_->CMD_GetDPIInfo(*s.port, kDPIWrite, values)) return false;
    return kept(commands_->CMD_SetDPILevels(*s.port, lv));
}

bool MouseGameDevice::SetMode(std::uint8_t mode) {
    if (mode > block::Mode.max()) return false;
    auto s = session();
    if (!s.port) return false;
    // kSelectMode in the control byte makes the state command switch to `mode` rather than just
    // read.
    return kept(commands_->CMD_GetDeviceInfo(*s.port, mode | block::kSelectMode, 0));
}

bool MouseGameDevice::SetReportRate(const List<std::uint32_t>& usb, const List<std::uint32_t>& wl) {
    // validRates requires both lists to be present with kModes entries each, which the
    // dereferences rely on.
    if (!validRates(usb) || !validRates(wl)) return false;
    auto s = session();
    if (!s.port) return false;
    return kept(commands_->CMD_SetReportRate(*s.port, *usb, *wl));
}

bool MouseGameDevice::SetAdvanceSetting(const AdvanceSetting& setting) {
    if (!validAdvanceSetting(setting)) return false;
    auto s = session();
    if (!s.port) return false;
    return kept(commands_->CMD_SetAdvanceSetting(*s.port, setting));
}

std::shared_ptr<ConfigData> MouseGameDevice::GetConfigData() {
    auto s = session();
    if (!s.port) return nullptr;
    auto block = commands_->ReadFlash(*s.port, kConfigAddress, kConfigBlockSize);
    if (!block) return nullptr;
    auto config = decodeConfigData(*block);
    if (!config) return nullptr;
    return std::make_shared<ConfigData>(std::move(config).value());
}

bool MouseGameDevice::SetConfigData(const ConfigData& config) {
    // Refuse what the block cannot hold before touching the device.
    std::vector<std::uint8_t> probe(kConfigBlockSize, 0);
    if (!encodeConfigData(probe, config)) return false;

    auto s = session();
    if (!s.port) return false;
    // Read-modify-write: only the bytes encodeConfigData owns change, and the rest keep the
    // device's values.
    auto block = commands_->ReadFlash(*s.port, kConfigAddress, kConfigBlockSize);
    if (!block) return false;
    if (!encodeConfigData(*block, config)) return false;
    if (!commands_->WriteFlash(*s.port, kConfigAddress, *block)) return false;
    return kept(commands_->CMD_GetDeviceInfo(*s.port, block::kReload, 0));
}

bool MouseGameDevice::SetKeyDefine(Profile profile) {
    // The whole 4096-byte image is written, so layers the profile leaves out are written as all
    // 0xFF.
    auto image = encodeFlashData(macroOPMap_, profile);
    if (!image) return false;

    auto s = session();
    if (!s.port) return false;
    if (!commands_->WriteFlash(*s.port, kKeyImageAddress, *image)) return false;
    return kept(commands_->CMD_GetDeviceInfo(*s.port, block::kReload, 0));
}

}  // namespace tovi::driver
