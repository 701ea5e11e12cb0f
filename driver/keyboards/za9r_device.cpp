/*
 * Implements the ZA-9R keyboard's identity read and key-table write through its driver's commands,
 * over a session on its link. The link is built with readErrorEnds false, so the reader goes on
 * after read errors.
 */
#include "driver/keyboards/za9r_device.h"

#include <span>

#include "driver/keyboards/za9r_driver.h"
#include "driver/keyboards/za9r_image.h"
#include "driver/keyboards/za9r_protocol.h"

namespace tovi::driver {

using namespace za9r;

ZA9RDevice::ZA9RDevice(std::shared_ptr<const ZA9RDriver> driver, std::shared_ptr<HIDDeviceInfo> hid,
                       HidDevice device)
    : KeyboardDevice(driver, kColourAddress,
                     ownLink(std::move(hid), std::move(device), kReportID, &za9r::parseDeviceInfo, false)),
      driver_(std::move(driver)) {}

std::shared_ptr<DeviceInfo> ZA9RDevice::GetDeviceInfo() {
    auto s = session();
    if (!s.port) return nullptr;
    // One request; its firmware identity comes from the state reply itself.
    auto info = driver_->CMD_GetDeviceInfo(*s.port);
    kept(info);
    return info;
}

bool ZA9RDevice::SetKeyDefine(Profile profile) {
    // Encoded before the session is opened, so a refused profile sends nothing.
    const auto table = encodeFlashData(macroOPMap_, profile);
    if (!table) return false;
    // Only the first kKeyTableSize bytes of the 4096-byte buffer are sent; the colour block at
    // 0x0E00 lies beyond them.
    const auto written = std::span<const std::uint8_t>(*table).first(kKeyTableSize);
    auto s = session();
    if (!s.port) return false;
    // No reload request follows the write, unlike the VA-73.
    return driver_->WriteFlash(*s.port, kKeyTableAddress, written);
}

}  // namespace tovi::driver
