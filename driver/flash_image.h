// What the families' flash images share: the 8-bit checksum of key layers and configuration
// blocks, and the 16-bit word a macro step is stored as. Pure functions.
#pragma once

#include <cstdint>
#include <span>

#include "driver/keycodes.h"
#include "driver/records.h"

namespace tovi::driver {

// XOR of the bytes, started from the seed every device family's firmware expects.
std::uint8_t calcChecksum8(std::span<const std::uint8_t> data);

// One macro step as a 16-bit word; 0 (keycode::kNoEncoding) when the step has none. A delay
// longer than the longest a step holds is clamped to it.
std::uint16_t encodeMacroOP(const MacroOPMap& macroOPMap, const MacroContent& op);

}  // namespace tovi::driver
