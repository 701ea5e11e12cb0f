/*
 * Encodes and decodes the VA-73's flash areas without holding any state. encodeFlashData hands
 * each key set to encodeLayer, which rejects bad keys through refusal and places macro blocks with
 * writeMacroBlock; sealLayer then adds the row checksums and the marker once the slots are final.
 * encodeCustomLE and decodeCustomLE convert "#rrggbb" text to and from 16-bit RGB555 words.
 */
#include "driver/keyboards/va73_image.h"

#include <array>
#include <string>


namespace tovi::driver::va73 {

namespace {

// Little-endian: the value 0x1234 at `at` gives 0x34, then 0x12.
void putLE16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads two characters; every caller passes a two-character substring of a string whose length it
// has already checked.
std::optional<std::uint8_t> hexByte(std::string_view two) {
    const int hi = hexDigit(two[0]);
    const int lo = hexDigit(two[1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<std::uint8_t>(hi << 4 | lo);
}

// Characters 2-7 of a seven-character colour as red, green, blue; the first is not looked at.
std::optional<std::array<std::uint8_t, 3>> colourValue(std::string_view text) {
    // The length check makes each substr below exactly two characters long.
    if (text.size() != 7) return std::nullopt;
    std::array<std::uint8_t, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto b = hexByte(text.substr(1 + 2 * i, 2));
        if (!b) return std::nullopt;
        rgb[i] = *b;
    }
    return rgb;
}

bool bindsMacro(const KeyDefine& key) {
    // Only the exact text "0x8000" binds a macro. "0X8000" gives the same value in keyValue but is
    // stored as a disabled key.
    return key.Value == "0x8000" && key.Macro && key.Macro->Content.has_value();
}

std::string where(const std::string& set, const KeyDefine& key) {
    return set + " key " + std::to_string(key.Index) + ": ";
}

// Why the key cannot be stored as given; empty when it can (the macro's room aside).
std::string refusal(const KeyDefine& key) {
    if (key.Index >= kKeySlots) {
        return "index outside the key table (0-" + std::to_string(kKeySlots - 1) + ")";
    }
    // keyValue ignores the first two characters, so only the four digits are judged here.
    const auto value = keyValue(key.Value);
    if (!value) return "\"" + key.Value + "\" is not a key function (0x and four hex digits)";
    // 0x8000 itself passes: encodeLayer either binds its macro or stores it as disabled.
    if (*value > keycode::kMacro && *value <= keycode::kMacroReferenceLast) {
        return "\"" + key.Value + "\" is a macro address, not a key function";
    }
    if (!bindsMacro(key)) return {};
    const auto& type = key.Macro->Type;
    if (type != "0" && type != "1" && type != "2") return "macro type \"" + type + "\" is not 0, 1 or 2";
    // Only type "0" carries a play count; types "1" and "2" ignore Cycles.
    if (type == "0") {
        const auto cycles = parseDecimal(key.Macro->Cycles);
        if (!cycles || *cycles > 0xFF) {
            return "play count \"" + key.Macro->Cycles + "\" is not a number from 0 to 255";
        }
    }
    return {};
}

}  // namespace

std::optional<std::uint16_t> keyValue(std::string_view value) {
    if (value.size() != 6) return std::nullopt;
    const auto hi = hexByte(value.substr(2, 2));
    const auto lo = hexByte(value.substr(4, 2));
    if (!hi || !lo) return std::nullopt;
    return static_cast<std::uint16_t>(*hi << 8 | *lo);
}

void sealLayer(std::span<std::uint8_t> layer) {
    for (std::size_t r = 0; r < kRowCount; ++r) {
        layer[kRowChecksumOffset + r] = calcChecksum8(layer.subspan(kRowSize * r, kRowSize));
    }
    layer[kMarkerOffset] = kMarker;
}

// For a macro of 3 steps: count 9, length 10 (11 for type "2"), steps at at+16 to at+21, the end
// step at at+22 and a zero word at at+24. That is 26 bytes, kMacroBlockOverhead plus two per step.
std::uint16_t writeMacroBlock(std::span<std::uint8_t> image, std::size_t at,
                              const MacroDefine& macro, const StepEncoder& encodeStep) {
    const auto& steps = *macro.Content;
    const std::size_t n = steps.size();
    // Kept within 11 bits before it is ORed into the end-step word.
    const auto count = static_cast<std::uint16_t>((2 * n + 3) & 0x7FF);
    std::uint16_t length = static_cast<std::uint16_t>(2 * n + 4);
    std::uint16_t slot = keycode::kMacro;
    std::uint8_t playCount = 0;
    std::uint16_t endStep = keycode::kEndStep | count;
    if (macro.Type == "0") {
        // encodeLayer has already checked Cycles through refusal, so value_or(0) is not reached on
        // that path.
        playCount = static_cast<std::uint8_t>(parseDecimal(macro.Cycles).value_or(0));
    } else if (macro.Type == "1") {
        endStep = keycode::kEndStepWhileHeld | count;
        slot = keycode::kMacroWhileHeld;
    } else {
        length |= 1;  // "2": repeat until pressed again
    }

    // Bytes at+4 to at+15 are not written and keep the image's fill.
    image[at] = kMacroBlockTag;
    image[at + 1] = playCount;
    putLE16(image, at + 2, length);
    std::size_t pos = at + 16;
    for (const auto& step : steps) {
        putLE16(image, pos, encodeStep(step));
        pos += 2;
    }
    putLE16(image, pos, endStep);
    putLE16(image, pos + 2, 0x0000);
    // The slot code ORed with the block's image offset: a type "0" block at 0x100 gives kMacro |
    // 0x100.
    return static_cast<std::uint16_t>(slot | at);
}

Status encodeLayer(std::span<std::uint8_t> image, std::size_t base, std::size_t macroFrom,
                   std::size_t macroEnd, const List<KeyDefine>& keys, const std::string& set,
                   const StepEncoder& encodeStep) {
    // A null key list leaves the layer's slots as the image holds them.
    if (!keys) return Status::Ok();
    std::size_t macroAt = macroFrom;
    for (const auto& key : *keys) {
        if (auto why = refusal(key); !why.empty()) return Status::Fail(where(set, key) + why);
        // Two bytes per slot: Index 5 in layer 1 lands at 0x400 + 10.
        const std::size_t slotAt = base + 2 * key.Index;
        if (bindsMacro(key)) {
            const std::size_t size = kMacroBlockOverhead + 2 * key.Macro->Content->size();
            // macroAt never passes macroEnd, so this subtraction cannot wrap.
            if (size > macroEnd - macroAt) {
                return Status::Fail(where(set, key) + "macro \"" + key.Macro->Name +
                                    "\" does not fit in the macro area (" +
                                    std::to_string(macroEnd - macroAt) + " bytes left, " +
                                    std::to_string(size) + " needed)");
            }
            putLE16(image, slotAt, writeMacroBlock(image, macroAt, *key.Macro, encodeStep));
            // A repeated index overwrites the earlier slot, but the earlier macro block keeps its
            // room in the area.
            macroAt += size;
            continue;
        }
        // refusal has already proved that keyValue succeeds.
        const std::uint16_t value = *keyValue(key.Value);
        // Without a bound macro the slot would run whatever lies at flash address 0.
        putLE16(image, slotAt, value == keycode::kMacro ? keycode::kDisabled : value);
    }
    return Status::Ok();
}

Result<std::vector<std::uint8_t>> encodeFlashData(const MacroOPMap& macroOPMap, const Profile& profile) {
    // Slots and layers left unwritten stay 0xFF, so an unset slot reads 0xFFFF.
    std::vector<std::uint8_t> image(kKeyImageSize, 0xFF);
    // With no key sets the whole image stays 0xFF and no layer is sealed.
    if (!profile.KeySet) return image;
    const auto& sets = *profile.KeySet;
    if (sets.size() > kLayerCount) {
        return Error{"the profile has " + std::to_string(sets.size()) + " key sets; the keyboard holds " +
                     std::to_string(kLayerCount)};
    }
    const StepEncoder step = [&](const MacroContent& op) { return encodeMacroOP(macroOPMap, op); };
    const std::span<std::uint8_t> out(image);
    for (std::size_t layer = 0; layer < sets.size(); ++layer) {
        // Each layer's macro area runs from base + 0x100 to the next layer, 768 bytes.
        const std::size_t base = layer * kLayerSize;
        if (auto s = encodeLayer(out, base, base + kMacroAreaOffset, base + kLayerSize, sets[layer],
                                 "key set " + std::to_string(layer), step);
            !s) {
            return Error{s.message()};
        }
        // Sealed after encoding so the checksums cover the final slots; layers past the given sets
        // stay unsealed 0xFF.
        sealLayer(out.subspan(base, kLayerSize));
    }
    return image;
}

Result<std::vector<std::uint8_t>> encodeCustomLE(const List<LEDDefine>& colours) {
    // Keys without an entry stay zero (black), and bytes 0xF0-0xFD past the 120 words stay zero
    // inside the checksum.
    std::vector<std::uint8_t> block(kColourBlockSize, 0);
    if (colours) {
        for (const auto& entry : *colours) {
            const std::string what = "key colour " + std::to_string(entry.Index) + ": ";
            if (entry.Index >= kKeySlots) {
                return Error{what + "index outside the key table (0-" + std::to_string(kKeySlots - 1) + ")"};
            }
            // The '#' is checked here because colourValue does not look at the first character.
            const auto rgb = entry.Value.empty() || entry.Value[0] != '#' ? std::nullopt : colourValue(entry.Value);
            if (!rgb) return Error{what + "\"" + entry.Value + "\" is not a colour (#rrggbb)"};
            // The top five bits of each component: "#ff8040" gives 31 | 16 << 5 | 8 << 10 =
            // 0x221F, stored as 0x1F, 0x22.
            const auto word = static_cast<std::uint16_t>(((*rgb)[0] >> 3) | (((*rgb)[1] >> 3) << 5) |
                                                         (((*rgb)[2] >> 3) << 10));
            putLE16(block, 2 * entry.Index, word);
        }
    }
    const std::span<std::uint8_t> out(block);
    // The checksum covers bytes 0-0xFD; the marker follows at 0xFF.
    out[kColourChecksumOffset] = calcChecksum8(out.first(kColourChecksumOffset));
    out[kColourChecksumOffset + 1] = kMarker;
    return block;
}

List<LEDDefine> decodeCustomLE(std::span<const std::uint8_t> block) {
    if (block.size() != kColourBlockSize || block[kColourChecksumOffset + 1] != kMarker ||
        block[kColourChecksumOffset] != calcChecksum8(block.first(kColourChecksumOffset))) {
        return std::nullopt;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::vector<LEDDefine> out;
    out.reserve(kKeySlots);
    for (std::size_t i = 0; i < kKeySlots; ++i) {
        const unsigned c = block[2 * i] | (block[2 * i + 1] << 8);
        // Each 5-bit component is shifted back up, so 0x221F gives "#f88040"; the low three bits
        // of each colour written are lost.
        const std::array<unsigned, 3> rgb{(c & 0x1F) << 3, ((c >> 5) & 0x1F) << 3,
                                          ((c >> 10) & 0x1F) << 3};
        std::string text = "#";
        for (unsigned v : rgb) {
            text += kDigits[v >> 4];
            text += kDigits[v & 0x0F];
        }
        out.push_back({static_cast<std::uint32_t>(i), std::move(text)});
    }
    return out;
}

}  // namespace tovi::driver::va73
