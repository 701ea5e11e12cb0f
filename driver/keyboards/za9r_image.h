// The ZA-9R keyboard's key table as pure functions: one layer of 120 slots with row checksums
// and a marker, its macro blocks up to 0x700, in a zero-filled 4096-byte buffer of which the
// first 0x700 bytes go to the keyboard. Its delay steps and its flash-write sum differ from
// the VA-73's; the colour block is the VA-73's (va73_image.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "driver/keycodes.h"
#include "driver/records.h"
#include "driver/keyboards/va73_image.h"

namespace tovi::driver::za9r {

inline constexpr std::uint16_t kKeyTableAddress = 0x0000;
inline constexpr std::size_t kFlashSize = 4096;
inline constexpr std::size_t kKeyTableSize = 0x700;
inline constexpr std::size_t kMacroAreaOffset = 0x100;
// The colour block is written and read back at this one address (past the key table, inside
// the 4096 bytes the keyboard keeps).
inline constexpr std::uint16_t kColourAddress = 0x0E00;

// Delay steps: 0x4400 | ms below 256 ms, else 0x4600 | (ms / 250); a delay beyond the longest
// that fits (63 999 ms) is clamped to 0x46FF.
inline constexpr std::uint16_t kShortDelay = 0x4400;
inline constexpr std::uint16_t kLongDelay = 0x4600;
inline constexpr std::uint32_t kLongDelayUnitMs = 250;

// As the VA-73's, except for "Delay" steps.
std::uint16_t encodeMacroOP(const MacroOPMap& macroOPMap, const MacroContent& op);

// The 4096-byte buffer holding the key table of key set 0; further key sets are not used (the
// keyboard has one table, whatever modes the page sends). Refused, with the reason, for a key
// of set 0 that the VA-73's encodeLayer refuses, its macro area ending at 0x700: the family's
// one rule for what its key-definition setter refuses, asked before anything is sent.
Result<std::vector<std::uint8_t>> encodeFlashData(const MacroOPMap& macroOPMap, const Profile& profile);

// The sum a flash-write command carries: the seed plus the little-endian word beginning at
// each byte offset 0 to length/2 - 1 (the words overlap by one byte), modulo 65536.
std::uint16_t calcChecksum16(std::span<const std::uint8_t> piece);

}  // namespace tovi::driver::za9r
