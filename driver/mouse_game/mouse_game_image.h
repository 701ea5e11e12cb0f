// The gaming mouse's two flash formats: the key image (four key layers with their macro
// blocks, at 0x0000) and the configuration block (at 0x1000). Pure functions; the device
// writes and reads the bytes. The checksum and macro-step word are every family's
// (flash_image.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "driver/flash_image.h"
#include "driver/keycodes.h"
#include "driver/records.h"

namespace tovi::driver::mouse_game {

inline constexpr std::uint16_t kKeyImageAddress = 0x0000;
inline constexpr std::size_t kLayerSize = 1024;
inline constexpr std::size_t kLayerCount = 4;
inline constexpr std::size_t kKeyImageSize = kLayerSize * kLayerCount;
// Key slots per layer (`KeyDefine.Index` 0-11).
inline constexpr std::size_t kKeySlots = 12;
// Layer offsets of the layer number, its checksum and the first macro block.
inline constexpr std::size_t kLayerNumberOffset = 30;
inline constexpr std::size_t kLayerChecksumOffset = 31;
inline constexpr std::size_t kMacroAreaOffset = 32;
inline constexpr std::uint8_t kMacroBlockTag = 0x5A;
// A macro block is this header and trailer plus two bytes per step.
inline constexpr std::size_t kMacroBlockOverhead = 20;

inline constexpr std::uint16_t kConfigAddress = 0x1000;
inline constexpr std::size_t kConfigBlockSize = 256;
inline constexpr std::size_t kDPILEDCount = 8;
inline constexpr std::size_t kLEColorCount = 4;

using driver::calcChecksum8;
using driver::encodeMacroOP;

// The 4096-byte key image of `profile.KeySet` (one layer per mode). Refused, with the reason,
// when the key sets hold anything the image cannot store as given: more than four modes, a key
// index outside 0-11, a value that is not "0x" and four hex digits or that names a flash
// address, a macro of unknown type, a play count that is not 0-255, or macros that overflow
// their layer. A "0x8000" key without a bound macro is stored disabled.
Result<std::vector<std::uint8_t>> encodeFlashData(const MacroOPMap& macroOPMap,
                                                  const Profile& profile);

// Writes `config` into the 256-byte block read from the device, leaving every byte it does not
// own as the device had it, and seals it (checksum, end byte). Refused, with `data` untouched,
// when `data` is not 256 bytes or a colour entry has an index beyond its table or a value
// that is not "#" and six hex digits.
Status encodeConfigData(std::span<std::uint8_t> data, const ConfigData& config);

// The record held in a 256-byte block (colours as "#" and lower-case hex); refused for any
// other length. The checksum is not checked: the device's own block is taken as it is.
Result<ConfigData> decodeConfigData(std::span<const std::uint8_t> data);

}  // namespace tovi::driver::mouse_game
