// Arbitrary bytes as a receiver's reply or unasked report, through every decoder of the
// receiver's family. Nothing may crash or read out of bounds; a report of 32 bytes or more
// always decodes, a shorter one never does, and each decoder fills only its own fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "driver/dongle/dongle_protocol.h"

namespace dg = tovi::driver::dongle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> report(data, size);
    const bool whole = size >= dg::kInputLength;

    auto status = dg::parseDeviceInfo(report);
    if (static_cast<bool>(status) != whole) std::abort();
    if (status) {
        if (status->Mouse.Battery > 0x7F || status->KB.Battery > 0x7F) std::abort();
        if (status->FWID != 0 || status->Mouse.FWID != 0 || status->Mouse.DeviceID != 0) std::abort();
        if (status->Mouse.Online != ((data[9] & 0x80) != 0)) std::abort();
        if (status->KB.Charge != ((data[10] & 0x80) != 0)) std::abort();
    }

    auto model = dg::parseModelInfo(report);
    if (static_cast<bool>(model) != whole) std::abort();

    auto rf = dg::parseRFDeviceInfo(report);
    if (rf.has_value() != whole) std::abort();
    if (rf && (rf->Online || rf->Charge || rf->Battery != 0 || rf->RealFWID != 0)) std::abort();

    auto mouse = dg::parseMouseDeviceInfo(report);
    if (static_cast<bool>(mouse) != whole) std::abort();
    if (mouse && (mouse->Mouse.DeviceID != 0 || !mouse->DPILevels || mouse->DPILevels->size() != 4)) std::abort();

    auto kb = dg::parseKBDeviceInfo(report);
    if (static_cast<bool>(kb) != whole) std::abort();
    if (kb && (kb->Mode > 3 || kb->LEDEffect.BLMode > 0x1F || kb->DPILevels)) std::abort();
    return 0;
}
