/*
 * Encodes the ZA-9R's key table from key set 0 with the VA-73's layer pieces, swapping in its own
 * delay steps, and computes the sum that a flash write carries.
 */
#include "driver/keyboards/za9r_image.h"

#include <algorithm>
#include <string_view>

#include "driver/protocol_constants.h"

namespace tovi::driver::za9r {

std::uint16_t encodeMacroOP(const MacroOPMap& macroOPMap, const MacroContent& op) {
    if (std::string_view(op.Type) != "Delay") return va73::encodeMacroOP(macroOPMap, op);
    const auto ms = parseDecimal(op.Code);
    // A delay that is not a decimal number gives kNoEncoding.
    if (!ms) return keycode::kNoEncoding;
    // 100 ms gives 0x4464; 256 ms is one 250 ms unit, 0x4601; 1000 ms gives 0x4604; 70000 ms gives
    // 280 units, clamped to 0x46FF.
    if (*ms < 256) return static_cast<std::uint16_t>(kShortDelay | *ms);
    const auto units = std::min<std::uint64_t>(*ms / kLongDelayUnitMs, 0xFF);
    return static_cast<std::uint16_t>(kLongDelay | units);
}

Result<std::vector<std::uint8_t>> encodeFlashData(const MacroOPMap& macroOPMap, const Profile& profile) {
    std::vector<std::uint8_t> table(kFlashSize, 0);
    const std::span<std::uint8_t> out(table);
    if (profile.KeySet && !profile.KeySet->empty()) {
        const va73::StepEncoder step = [&](const MacroContent& op) {
            return za9r::encodeMacroOP(macroOPMap, op);
        };
        // The macro area ends at 0x700, so blocks fit in 1536 bytes; further key sets are ignored.
        if (auto s = va73::encodeLayer(out, 0, kMacroAreaOffset, kKeyTableSize, profile.KeySet->front(),
                                       "key set 0", step);
            !s) {
            return Error{s.message()};
        }
    }
    // Sealed even without key sets, so an empty profile still sends zero slots with checksums and
    // the marker. Macro header bytes 4-15 stay zero here, not 0xFF.
    va73::sealLayer(out.first(va73::kLayerSize));
    return table;
}

std::uint16_t calcChecksum16(std::span<const std::uint8_t> piece) {
    std::uint32_t sum = protocol::kChecksum16Seed;
    for (std::size_t i = 0; i < piece.size() / 2; ++i) {
        // For bytes {1, 2, 3, 4} the words are 0x0201 and 0x0302 added to the seed; byte 3 is not
        // read.
        sum += piece[i] | (piece[i + 1] << 8);
    }
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

}  // namespace tovi::driver::za9r
