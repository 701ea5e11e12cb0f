// The device families: each one's driver name (the manager tells device kinds apart only by
// these) and the HID identity its driver claims (vendor 0x32C2, usage 1 on the vendor-defined
// collection). The families and the driver list include this header; it includes none of theirs.
#pragma once

#include <cstdint>

#include "driver/records.h"

namespace tovi::driver {

inline constexpr std::uint16_t kVendorID = 0x32C2;

inline constexpr const char* kBootV1Name = "BootV1";
inline constexpr const char* kMouseName = "Mouse";
inline constexpr const char* kZA9RName = "ZA-9R";
inline constexpr const char* kVA73Name = "VA-73";
inline constexpr const char* kDongleName = "Dongle";

inline constexpr HIDDeviceID kBootV1ID{kVendorID, 0x001B, 0xFF0E, 1};
inline constexpr HIDDeviceID kMouseGameID{kVendorID, 0x0024, 0xFF0F, 1};
inline constexpr HIDDeviceID kZA9RID{kVendorID, 0x0015, 0xFF0F, 1};
inline constexpr HIDDeviceID kVA73ID{kVendorID, 0x0028, 0xFF0F, 1};
inline constexpr HIDDeviceID kDongleID{kVendorID, 0x0027, 0xFF0F, 1};

}  // namespace tovi::driver
