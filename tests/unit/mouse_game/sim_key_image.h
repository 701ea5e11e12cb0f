// Builds key images byte by byte for the firmware tests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tests/hidsim/firmware/checksums.h"

namespace sim_mouse_test {

struct KeyImage {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(4096, 0xFF);

  void word(size_t at, uint16_t v) {
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void slot(size_t layer, size_t index, uint16_t code) { word(layer * 1024 + 2 * index, code); }
  // Layer number and checksum over bytes 0-30 of the layer.
  void seal(size_t layer) {
    const size_t b = layer * 1024;
    bytes[b + 30] = static_cast<uint8_t>(layer);
    bytes[b + 31] = hidsim::checksum8(std::span<const uint8_t>(bytes).subspan(b, 31));
  }
  // A macro block at image offset a: tag, play count, length, 12 x 0xFF, steps, end, 0.
  void macro(size_t a, uint8_t playCount, uint16_t length, const std::vector<uint16_t>& steps, uint16_t end) {
    bytes[a] = 0x5A;
    bytes[a + 1] = playCount;
    word(a + 2, length);
    for (size_t i = 0; i < steps.size(); ++i) word(a + 16 + 2 * i, steps[i]);
    word(a + 16 + 2 * steps.size(), end);
    word(a + 18 + 2 * steps.size(), 0x0000);
  }
};

}  // namespace sim_mouse_test
