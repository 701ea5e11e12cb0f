// The wired mouse's key image as its firmware reads it at a reload: four key layers of
// 1024 bytes at flash address 0x0000, one per mode, each with twelve key slots, its layer
// number and checksum, and the macro blocks its slots point at.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hidsim::mouse_game {

inline constexpr size_t keyImageAddress = 0x0000;
inline constexpr size_t keyImageSize = 4096;
inline constexpr size_t layerSize = 1024;
inline constexpr size_t layerCount = 4;
inline constexpr size_t keySlotCount = 12;
inline constexpr size_t layerNumberOffset = 30;
inline constexpr size_t layerChecksumOffset = 31;
inline constexpr size_t macroAreaOffset = 32;
inline constexpr uint8_t macroBlockTag = 0x5A;

// How a macro repeats, as its block says (end step and length bit 0).
enum class MacroRepeat {
  Count,      // played playCount times (end step 0x7000, even length)
  WhileHeld,  // repeated while the key is held (end step 0x6800)
  Toggle,     // repeated until the key is pressed again (end step 0x7000, length bit 0 set)
};

struct Macro {
  uint16_t address = 0;  // flash address of the block
  MacroRepeat repeat = MacroRepeat::Count;
  uint8_t playCount = 0;
  std::vector<uint16_t> steps;  // the step words, in order (end step not included)

  bool operator==(const Macro&) const = default;
};

// What one key runs: the code in its slot and, for a macro reference (0x8000-0x8FFF), the
// macro block it points at.
struct KeyFunction {
  uint16_t code = 0xFFFF;
  std::optional<Macro> macro;

  bool isMacroReference() const { return code >= 0x8000 && code < 0xC000; }
  bool operator==(const KeyFunction&) const = default;
};

struct KeyLayer {
  std::array<KeyFunction, keySlotCount> keys;
};

struct KeyImageDecode {
  // nullopt: the layer is erased (the profile had no key set for that mode).
  std::array<std::optional<KeyLayer>, layerCount> layers;
  // A wrong layer number or checksum: the firmware refuses to load the image.
  std::vector<std::string> fatal;
  // A slot that points at something that is not a well-formed macro block of its own
  // layer: the key runs nothing. Loaded, but reported.
  std::vector<std::string> macroErrors;
};

// image must be keyImageSize bytes (anything else is one fatal error).
KeyImageDecode decodeKeyImage(std::span<const uint8_t> image);

}  // namespace hidsim::mouse_game
