// The wired mouse's configuration block (256 bytes at flash address 0x1000) as its firmware
// reads it at a reload: snipe DPI register values, firing speed, DPI indicator and lighting
// colours, closed by a checksum and the marker 0x01.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace hidsim::mouse_game {

inline constexpr size_t configAddress = 0x1000;
inline constexpr size_t configSize = 256;
inline constexpr size_t configChecksumOffset = 0xFE;
inline constexpr size_t configMarkerOffset = 0xFF;
inline constexpr uint8_t configMarker = 0x01;

using Rgb = std::array<uint8_t, 3>;

struct ConfigBlock {
  std::array<uint8_t, configSize> bytes{};

  uint8_t snipeUpValue() const { return bytes[2]; }
  uint8_t snipeDownValue() const { return bytes[3]; }
  uint8_t firingSpeed() const { return bytes[4]; }
  // i: 0-7.
  Rgb dpiColor(size_t i) const { return rgbAt(0x14 + 8 * i); }
  // i: 0-3.
  Rgb lightingColor(size_t i) const { return rgbAt(0x54 + 8 * i); }

private:
  Rgb rgbAt(size_t at) const { return {bytes[at], bytes[at + 1], bytes[at + 2]}; }
};

// Empty when the block is 256 bytes with a right checksum and marker, else what is wrong.
std::string checkConfigBlock(std::span<const uint8_t> block);

// Sets the checksum and marker of a block built by hand (factory content, tests).
void sealConfigBlock(std::span<uint8_t, configSize> block);

}  // namespace hidsim::mouse_game
