/*
 * Encodes one recorded macro step as the 16-bit word a flash image stores, and computes the 8-bit
 * XOR checksum over a block. Both are pure functions with no shared state, and an unusable step
 * comes out as keycode::kNoEncoding.
 */
#include "driver/flash_image.h"

#include <algorithm>
#include <string_view>

#include "driver/keycodes.h"
#include "driver/protocol_constants.h"

namespace tovi::driver {

std::uint8_t calcChecksum8(std::span<const std::uint8_t> data) {
    std::uint8_t sum = protocol::kChecksum8Seed;
    for (std::uint8_t b : data) sum ^= b;
    return sum;
}

std::uint16_t encodeMacroOP(const MacroOPMap& macroOPMap, const MacroContent& op) {
    const std::string_view type = op.Type;
    const std::string_view code = op.Code;
    if (type == "KeyDown" || type == "KeyUp") {
        const auto it = macroOPMap.find(code);
        if (it == macroOPMap.end()) return keycode::kNoEncoding;
        // A key press is the mapped code with kKey set, and a release is the mapped code alone. A
        // code missing from the map gives kNoEncoding for both.
        return type == "KeyDown" ? static_cast<std::uint16_t>(it->second | keycode::kKey)
                                 : it->second;
    }
    if (type == "MouseDown" || type == "MouseUp") {
        const std::uint16_t base = type == "MouseDown" ? keycode::kButtonDown : keycode::kButtonUp;
        // The pages number buttons 0 left, 2 right; the recorder records only those two.
        if (code == "0") return base | keycode::kButtonLeft;
        if (code == "2") return base | keycode::kButtonRight;
        return keycode::kNoEncoding;
    }
    if (type == "Delay") {
        const auto ms = parseDecimal(code);
        if (!ms) return keycode::kNoEncoding;
        // Clamping comes before halving, so the stored value counts 2 ms units and an odd
        // millisecond is dropped. For example, "101" becomes 101, shifted to 50, and is stored as
        // kDelay | 50.
        const auto clamped = std::min<std::uint64_t>(*ms, keycode::kDelayMaxMs);
        return static_cast<std::uint16_t>(keycode::kDelay |
                                          ((clamped >> 1) & keycode::kDelayHalfMsMask));
    }
    return keycode::kNoEncoding;
}

}  // namespace tovi::driver
