// The VA-73 keyboard's two flash areas as pure functions: the key-definition image (four key
// layers of 120 slots, each with row checksums, a marker and its macro blocks, at 0x0000) and
// the per-key colour block (120 RGB555 colours, at 0x1000). The receiver's paired keyboard
// keeps the same areas in the same formats and uses these functions too; the ZA-9R builds its
// single key table from the same pieces (za9r_image.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "driver/flash_image.h"
#include "driver/keycodes.h"
#include "driver/records.h"

namespace tovi::driver::va73 {

inline constexpr std::uint16_t kKeyImageAddress = 0x0000;
inline constexpr std::size_t kLayerSize = 0x400;
inline constexpr std::size_t kLayerCount = 4;
inline constexpr std::size_t kKeyImageSize = kLayerSize * kLayerCount;
// Key slots of a layer (`KeyDefine.Index` 0-119), two bytes each.
inline constexpr std::size_t kKeySlots = 120;
// Row checksums: one per 16 slot bytes, at 0xF0-0xFE, then the layer marker at 0xFF.
inline constexpr std::size_t kRowChecksumOffset = 0xF0;
inline constexpr std::size_t kRowCount = 15;
inline constexpr std::size_t kRowSize = 16;
inline constexpr std::size_t kMarkerOffset = 0xFF;
inline constexpr std::uint8_t kMarker = 0xA5;
inline constexpr std::size_t kMacroAreaOffset = 0x100;
inline constexpr std::uint8_t kMacroBlockTag = 0x5A;
// A macro block is this header and trailer plus two bytes per step.
inline constexpr std::size_t kMacroBlockOverhead = 20;

inline constexpr std::uint16_t kColourAddress = 0x1000;
inline constexpr std::size_t kColourBlockSize = 256;
inline constexpr std::size_t kColourChecksumOffset = 0xFE;

// The checksum and macro-step word every family's images use (flash_image.h).
using driver::calcChecksum8;
using driver::encodeMacroOP;

// The 4096-byte key-definition image of key sets 0-3 (each stays 0xFF when absent). Refused,
// with the reason, when the key sets hold anything the image cannot store as given: more than
// four key sets, or a key that encodeLayer refuses. This is the family's one rule for what its
// key-definition setters refuse; they ask it before sending anything.
Result<std::vector<std::uint8_t>> encodeFlashData(const MacroOPMap& macroOPMap, const Profile& profile);

// The 256-byte colour block: RGB555 words, the checksum and the marker. Refused, with the
// reason, for an entry whose index is beyond the 120 keys or whose `Value` is not "#" and six
// hexadecimal digits (either case); the colour setters ask it before sending anything.
Result<std::vector<std::uint8_t>> encodeCustomLE(const List<LEDDefine>& colours);
// 120 entries "#rrggbb" (lower case, each component a multiple of 8), or nothing when the
// block is not 256 bytes, lacks the marker or fails its checksum.
List<LEDDefine> decodeCustomLE(std::span<const std::uint8_t> block);

// ---- pieces shared with the ZA-9R key table ----

// The 16-bit value of a key `Value`: six characters whose last four are hexadecimal digits
// (either case; the first two are not looked at). Nothing otherwise.
std::optional<std::uint16_t> keyValue(std::string_view value);

// Row checksums over the 240 slot bytes and the marker, for the layer starting at `layer`.
void sealLayer(std::span<std::uint8_t> layer);

// Writes the macro block of `macro` (its Content present, its Type "0", "1" or "2" and, for
// "0", a play count of 0-255, as encodeLayer checked) at `at`; bytes A+4 to A+15 keep what the
// image holds there (the family's fill value). Returns the key slot value that runs it. The
// caller checked that it fits.
using StepEncoder = std::function<std::uint16_t(const MacroContent&)>;
std::uint16_t writeMacroBlock(std::span<std::uint8_t> image, std::size_t at,
                              const MacroDefine& macro, const StepEncoder& encodeStep);

// One key-table layer: slots, then macro blocks from `macroFrom` up to `macroEnd` (image
// offsets). Refused, with the reason, for a key whose index is beyond the 120 slots, whose
// `Value` is not six characters ending in four hexadecimal digits or names a macro block's
// flash address (0x8001-0xBFFF), whose bound macro has an unknown `Type` or (type "0") a play
// count that is not a decimal number from 0 to 255, or whose macro block does not fit what is
// left of the macro area. A "0x8000" key without a bound macro is stored as 0xFFFF, the key
// doing nothing, in every family, rather than running whatever lies at flash address 0.
// `where` names the key set in the reasons.
Status encodeLayer(std::span<std::uint8_t> image, std::size_t base, std::size_t macroFrom,
                   std::size_t macroEnd, const List<KeyDefine>& keys, const std::string& where,
                   const StepEncoder& encodeStep);

}  // namespace tovi::driver::va73
