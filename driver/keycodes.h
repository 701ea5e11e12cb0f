// The 16-bit key-function code space shared by the pages, the stored key profiles and every
// device family, and the key-code map (`macroOPMap`) from the pages' key names (the keyboard
// event's `code`, such as "KeyA" or "ShiftLeft") to keyboard usages.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovi::driver {

namespace keycode {

// A keyboard key (OR its usage, 0x04-0x65); in a macro step the key pressed. The bare usage is
// the key released.
inline constexpr std::uint16_t kKey = 0x2000;
// Left modifiers, combined with each other and with a key by OR.
inline constexpr std::uint16_t kCtrlLeft = 0x1100;
inline constexpr std::uint16_t kShiftLeft = 0x1200;
inline constexpr std::uint16_t kAltLeft = 0x1400;
inline constexpr std::uint16_t kWinLeft = 0x1800;
// Right modifiers (macro steps only).
inline constexpr std::uint16_t kCtrlRight = 0x0100;
inline constexpr std::uint16_t kShiftRight = 0x0200;
inline constexpr std::uint16_t kAltRight = 0x0400;
inline constexpr std::uint16_t kWinRight = 0x0800;

// Mouse buttons: press and release, OR a button mask.
inline constexpr std::uint16_t kButtonDown = 0x4180;
inline constexpr std::uint16_t kButtonUp = 0x4100;
inline constexpr std::uint16_t kButtonLeft = 0x01;
inline constexpr std::uint16_t kButtonRight = 0x02;
inline constexpr std::uint16_t kButtonMiddle = 0x04;
inline constexpr std::uint16_t kButtonBack = 0x08;
inline constexpr std::uint16_t kButtonForward = 0x10;

inline constexpr std::uint16_t kWheelUp = 0x4201;
inline constexpr std::uint16_t kWheelDown = 0x42FF;
inline constexpr std::uint16_t kDPIDown = 0x4800;
inline constexpr std::uint16_t kDPIUp = 0x4801;
inline constexpr std::uint16_t kDPICycle = 0x4802;
inline constexpr std::uint16_t kSnipeDPIUp = 0x480A;
inline constexpr std::uint16_t kSnipeDPIDown = 0x480B;

// A consumer-control usage (12 bits): media and application keys.
inline constexpr std::uint16_t kConsumer = 0x5000;

// In a key definition: run the macro bound to the key. In a key image: OR the flash address of
// the macro block (kMacroWhileHeld for macros that repeat while the key is held).
inline constexpr std::uint16_t kMacro = 0x8000;
inline constexpr std::uint16_t kMacroWhileHeld = 0x8001;
// Key-image values from kMacro up to here reference a macro block by its flash address.
inline constexpr std::uint16_t kMacroReferenceLast = 0xBFFF;

// A delay step: OR half the delay in milliseconds (14 bits).
inline constexpr std::uint16_t kDelay = 0xC000;
inline constexpr std::uint16_t kDelayHalfMsMask = 0x3FFF;
// The longest delay a step can hold; longer ones are clamped to it.
inline constexpr std::uint32_t kDelayMaxMs = 2u * kDelayHalfMsMask + 1u;  // 32767

// End step of a macro block, OR a count derived from the block's length.
inline constexpr std::uint16_t kEndStep = 0x7000;
inline constexpr std::uint16_t kEndStepWhileHeld = 0x6800;

// The key does nothing (also an unwritten slot).
inline constexpr std::uint16_t kDisabled = 0xFFFF;
// A macro step that has no encoding.
inline constexpr std::uint16_t kNoEncoding = 0x0000;

}  // namespace keycode

// Key name -> 16-bit code. Transparent, so lookups take a string_view.
using MacroOPMap = std::map<std::string, std::uint16_t, std::less<>>;

inline constexpr std::size_t kMacroOPCount = 104;
// The one shared table every driver and paired device fills its `macroOPMap` from: 96 keys
// by their keyboard usage, then the 8 modifier keys.
extern const std::array<std::string_view, kMacroOPCount> kMacroOPNames;
extern const std::array<std::uint16_t, kMacroOPCount> kMacroOPValues;

// A fresh map of the 104 entries, for a driver's or paired device's `macroOPMap` field.
MacroOPMap newMacroOPMap();

// A key function as written in a key definition: "0x" and exactly four hexadecimal digits
// (either case). Anything else is not a key function.
std::optional<std::uint16_t> parseKeyValue(std::string_view text);

// A non-empty run of decimal digits and nothing else (no sign, no blanks). Values beyond the
// 64-bit range saturate, so that callers can clamp huge numbers rather than refuse them.
std::optional<std::uint64_t> parseDecimal(std::string_view text);

}  // namespace tovi::driver
