/*
 * Implements the VA-73 keyboard's identity read and key-image write over a session on its link;
 * each returns null or false at the first step that fails. Both constructors end in the protected
 * one, which hands the commands and the colour address to the keyboard base.
 */
#include "driver/keyboards/va73_device.h"

#include "driver/keyboards/va73_driver.h"
#include "driver/keyboards/va73_image.h"

namespace tovi::driver {

using namespace va73;

VA73Device::VA73Device(std::shared_ptr<const VA73Driver> driver, std::shared_ptr<HIDDeviceInfo> hid,
                       HidDevice device)
    : VA73Device(std::move(driver), ownLink(std::move(hid), std::move(device), kReportID, &parseDeviceInfo, true)) {}

VA73Device::VA73Device(std::shared_ptr<const VA73Commands> commands, Linkage linkage)
    : KeyboardDevice(commands, kColourAddress, std::move(linkage)), commands_(std::move(commands)) {}

std::shared_ptr<DeviceInfo> VA73Device::GetDeviceInfo() {
    auto s = session();
    if (!s.port) return nullptr;
    auto model = commands_->CMD_GetModelInfo(*s.port);
    // When the model read fails, the state request is never sent.
    if (!model) return nullptr;
    auto info = commands_->CMD_GetDeviceInfo(*s.port, protocol::state::kRead);
    if (!kept(info)) return nullptr;
    // The VA-73 state block carries no firmware identity, so it is taken from the model reply.
    info->FWID = model->FWID;
    info->FWVersion = model->FWVersion;
    return info;
}

bool VA73Device::SetKeyDefine(Profile profile) {
    // Encoded before the session is opened, so a refused profile sends nothing.
    const auto image = encodeFlashData(macroOPMap_, profile);
    if (!image) return false;
    auto s = session();
    if (!s.port) return false;
    if (!commands_->WriteFlash(*s.port, kKeyImageAddress, *image)) return false;
    // Success means the reload request's state reply was accepted by kept, not only that the flash
    // write went through.
    return kept(commands_->CMD_GetDeviceInfo(*s.port, protocol::state::kReload));
}

}  // namespace tovi::driver
