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
#include <string_view>
#include <vector>

#include "common/result.h"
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

// XOR of the bytes from the seed every family's firmware expects (the mouse's function).
std::uint8_t calcChecksum8(std::span<const std::uint8_t> data);

// One macro step as a 16-bit word, exactly as the wired mouse encodes it (delays clamped to
// the longest a step holds).
std::uint16_t encodeMacroOP(const MacroOPMap& macroOPMap, const MacroContent& op);

// An encoded area and how many entries did not fit in it (a key or colour index beyond the
// table, a macro block past the end of its macro area). Entries that fit are encoded.
struct Encoded {
    std::vector<std::uint8_t> bytes;
    std::size_t dropped = 0;
};

// The 4096-byte key-definition image of key sets 0-3 (each stays 0xFF when absent).
Encoded encodeFlashData(const MacroOPMap& macroOPMap, const Profile& profile);

// What a setter refuses before sending: more key sets than `maxKeySets` (checked only when
// not 0), a `Value` that is not six characters ending in four hexadecimal digits, a value that
// names a macro block's flash address (0x8001-0xBFFF), a bound macro of unknown `Type`, or a
// play count that is not a decimal number from 0 to 255.
Status checkKeySets(const Profile& profile, std::size_t maxKeySets);

// The 256-byte colour block: RGB555 words, the checksum and the marker.
Encoded encodeCustomLE(const List<LEDDefine>& colours);
// Refuses an entry whose `Value` is not "#" and six hexadecimal digits.
Status checkCustomLE(const List<LEDDefine>& colours);
// 120 entries "#rrggbb" (lower case, each component a multiple of 8), or nothing when the
// block is not 256 bytes, lacks the marker or fails its checksum.
List<LEDDefine> decodeCustomLE(std::span<const std::uint8_t> block);

// ---- pieces shared with the ZA-9R key table ----

// The 16-bit value of a key `Value`: six characters whose last four are hexadecimal digits
// (either case; the first two are not looked at). Nothing otherwise.
std::optional<std::uint16_t> keyValue(std::string_view value);

// Row checksums over the 240 slot bytes and the marker, for the layer starting at `layer`.
void sealLayer(std::span<std::uint8_t> layer);

// Writes the macro block of `macro` (its Content present) at `at`; bytes its Type leaves
// unwritten keep what the image holds there (the family's fill value). Returns the key slot
// value that runs it. The caller checked that it fits.
using StepEncoder = std::function<std::uint16_t(const MacroContent&)>;
std::uint16_t writeMacroBlock(std::span<std::uint8_t> image, std::size_t at,
                              const MacroDefine& macro, const StepEncoder& encodeStep);

// One key-table layer: slots, then macro blocks from `macroFrom` up to `macroEnd` (image
// offsets). `unset` goes into the slot of a "0x8000" key without a bound macro: such a key
// does nothing rather than run whatever lies at flash address 0. Returns how many keys did
// not fit.
std::size_t encodeLayer(std::span<std::uint8_t> image, std::size_t base, std::size_t macroFrom,
                        std::size_t macroEnd, const List<KeyDefine>& keys, std::uint16_t unset,
                        const StepEncoder& encodeStep);

}  // namespace tovi::driver::va73
