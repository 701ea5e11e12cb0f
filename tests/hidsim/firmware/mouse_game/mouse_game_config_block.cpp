/*
 * Checks and seals the mouse's 256-byte configuration block. checkConfigBlock tests the size, then
 * the marker, then an 8-bit checksum over every byte before the checksum byte. sealConfigBlock
 * writes that checksum and the marker into a block built by hand.
 */
#include "tests/hidsim/firmware/mouse_game/mouse_game_config_block.h"

#include <cstdio>

#include "tests/hidsim/firmware/checksums.h"

namespace hidsim::mouse_game {

namespace {

std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

}  // namespace

std::string checkConfigBlock(std::span<const uint8_t> block) {
  if (block.size() != configSize) return "configuration block of " + std::to_string(block.size()) + " bytes";
  if (block[configMarkerOffset] != configMarker)
    return "configuration block marker " + hex2(block[configMarkerOffset]) + ", expected 0x01";
  // The sum covers bytes 0 to 0xFD, leaving out the checksum and the marker.
  const uint8_t sum = checksum8(block.first(configChecksumOffset));
  if (block[configChecksumOffset] != sum)
    return "configuration block checksum " + hex2(block[configChecksumOffset]) + ", expected " + hex2(sum);
  return {};
}

void sealConfigBlock(std::span<uint8_t, configSize> block) {
  // The marker lies outside the summed range, so writing it after the checksum does not change the
  // sum.
  block[configChecksumOffset] = checksum8(std::span<const uint8_t>(block).first(configChecksumOffset));
  block[configMarkerOffset] = configMarker;
}

}  // namespace hidsim::mouse_game
