/*
 * Builds the mouse's key image and reads and writes its configuration block. Each key layer of
 * 1024 bytes holds twelve little-endian key slots from offset 0, its layer number at 30 and a
 * checksum of bytes 0-30 at 31. Macro blocks are packed from offset 32, and a macro key's slot
 * holds a macro code or'ed with its block's image offset. The configuration block keeps the snipe
 * DPIs at 2-3, the firing speed at 4 and two colour tables, and is sealed by a checksum of bytes
 * 0-0xFD at 0xFE and an end byte at 0xFF.
 */
#include "driver/mouse_game/mouse_game_image.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "driver/protocol_constants.h"

namespace tovi::driver::mouse_game {

namespace {

// Eight DPI colours of 8 bytes each fill 0x14-0x53, so the lighting table starts right after, at
// 0x54.
constexpr std::size_t kDPILEDOffset = 0x14;
constexpr std::size_t kLEColorOffset = 0x54;
// Each entry takes 8 bytes, but only its first three (red, green, blue) are read or written.
constexpr std::size_t kColorStride = 8;
constexpr std::size_t kConfigChecksumOffset = 0xFE;
constexpr std::uint8_t kConfigEndByte = 0x01;

// Low byte first: 0x8123 at offset 4 puts 0x23 at 4 and 0x81 at 5.
void putLE16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The prefix of each key-set error, e.g. "mode 1 key 5: ".
std::string where(std::size_t mode, std::uint32_t index) {
    return "mode " + std::to_string(mode) + " key " + std::to_string(index) + ": ";
}

// -1 marks a character that is not a hex digit, which makes parseColour refuse the text.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "#rrggbb", either case.
std::optional<std::array<std::uint8_t, 3>> parseColour(std::string_view text) {
    // "#Ff0080" gives {255, 0, 128}; a missing '#' or a length other than 7 is refused.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::array<std::uint8_t, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
        const int hi = hexDigit(text[1 + 2 * i]);
        const int lo = hexDigit(text[2 + 2 * i]);
        if (hi < 0 || lo < 0) return std::nullopt;
        rgb[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return rgb;
}

// Always lower case, from the first three bytes, so a colour read back may differ in case from the
// one written.
std::string formatColour(std::span<const std::uint8_t> rgb) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "#";
    for (std::uint8_t b : rgb.first(3)) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

// Writes the macro block at image offset `at` and returns the key slot's value that runs it.
// The caller has checked that the block fits.
Result<std::uint16_t> writeMacroBlock(std::span<std::uint8_t> image, std::size_t at,
                                      const MacroOPMap& macroOPMap, const MacroDefine& macro) {
    // Layout: tag, play count, 16-bit length 2n+4, twelve 0xFF bytes, n step words from offset 16,
    // an end-step word, then 0x0000, for 20 + 2n bytes in all. Type and play count are checked
    // before any byte is written.
    const auto& steps = *macro.Content;
    const auto n = steps.size();
    std::uint8_t playCount = 0;
    std::uint16_t length = static_cast<std::uint16_t>(2 * n + 4);
    std::uint16_t endStep = keycode::kEndStep;
    std::uint16_t slot = keycode::kMacro;
    // Type "0" plays Cycles times (0-255), "1" plays while the key is held (its own end step and
    // slot code), and "2" repeats, marked by the low bit of the length.
    if (macro.Type == "0") {
        const auto cycles = parseDecimal(macro.Cycles);
        if (!cycles || *cycles > 0xFF) {
            return Error{"play count \"" + macro.Cycles + "\" is not a number from 0 to 255"};
        }
        playCount = static_cast<std::uint8_t>(*cycles);
    } else if (macro.Type == "1") {
        endStep = keycode::kEndStepWhileHeld;
        slot = keycode::kMacroWhileHeld;
    } else if (macro.Type == "2") {
        length |= 1;  // repeat until pressed again
    } else {
        return Error{"macro type \"" + macro.Type + "\" is not 0, 1 or 2"};
    }
    // The end step's low 11 bits hold 2n+3: three steps give length 10 and end-step bits 9.
    endStep |= static_cast<std::uint16_t>((2 * n + 3) & 0x7FF);

    image[at] = kMacroBlockTag;
    image[at + 1] = playCount;
    putLE16(image, at + 2, length);
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at + 4), 12, 0xFF);
    std::size_t pos = at + 16;
    for (const auto& step : steps) {
        putLE16(image, pos, encodeMacroOP(macroOPMap, step));
        pos += 2;
    }
    putLE16(image, pos, endStep);
    putLE16(image, pos + 2, 0x0000);
    // The block's image offset goes into the slot: layer 1's first macro at 1024 + 32 = 0x420
    // gives kMacro | 0x420.
    return static_cast<std::uint16_t>(slot | at);
}

}  // namespace

Result<std::vector<std::uint8_t>> encodeFlashData(const MacroOPMap& macroOPMap,
                                                  const Profile& profile) {
    // Unwritten bytes stay 0xFF. Without KeySet the image is all 0xFF, with no layer numbers or
    // checksums, and layers past the last key set stay 0xFF too.
    std::vector<std::uint8_t> image(kKeyImageSize, 0xFF);
    if (!profile.KeySet) return image;
    const auto& keySets = *profile.KeySet;
    if (keySets.size() > kLayerCount) {
        return Error{"the profile has " + std::to_string(keySets.size()) +
                     " key sets; the mouse holds " + std::to_string(kLayerCount)};
    }
    const std::span<std::uint8_t> out(image);
    for (std::size_t layer = 0; layer < keySets.size(); ++layer) {
        const std::size_t base = layer * kLayerSize;
        const std::size_t layerEnd = base + kLayerSize;
        // Each layer packs its own macros from offset 32, one after another, up to the layer's
        // end.
        std::size_t macroAt = base + kMacroAreaOffset;
        // An absent key list is a mode with no keys: its layer is still numbered and sealed.
        if (keySets[layer]) {
            for (const auto& key : *keySets[layer]) {
                // Only indices 0-11 are accepted, so slots use bytes 0-23 and never reach the
                // layer number at 30.
                if (key.Index >= kKeySlots) {
                    return Error{where(layer, key.Index) + "index outside the key table (0-" +
                                 std::to_string(kKeySlots - 1) + ")"};
                }
                const auto value = parseKeyValue(key.Value);
                if (!value) {
                    return Error{where(layer, key.Index) + "\"" + key.Value +
                                 "\" is not a key function (0x and four hex digits)"};
                }
                std::uint16_t slot = *value;
                if (*value == keycode::kMacro) {
                    // Without a bound macro the slot would reference flash address 0.
                    slot = keycode::kDisabled;
                    if (key.Macro && key.Macro->Content) {
                        const std::size_t size =
                            kMacroBlockOverhead + 2 * key.Macro->Content->size();
                        // The space left is counted from the next free byte: a first macro of 10
                        // steps needs 20 + 20 = 40 of the 992 bytes.
                        if (size > layerEnd - macroAt) {
                            return Error{where(layer, key.Index) + "macro \"" + key.Macro->Name +
                                         "\" does not fit in the mode's macro area (" +
                                         std::to_string(layerEnd - macroAt) + " of " +
                                         std::to_string(kLayerSize - kMacroAreaOffset) +
                                         " bytes left, " + std::to_string(size) + " needed)"};
                        }
                        auto ref = writeMacroBlock(out, macroAt, macroOPMap, *key.Macro);
                        if (!ref) return Error{where(layer, key.Index) + ref.error()};
                        slot = *ref;
                        macroAt += size;
                    }
                } else if (*value > keycode::kMacro && *value <= keycode::kMacroReferenceLast) {
                    return Error{where(layer, key.Index) + "\"" + key.Value +
                                 "\" is a macro address, not a key function"};
                }
                // A repeated index keeps the last key's slot, while an earlier key's macro block
                // stays written and keeps its space.
                putLE16(out, base + 2 * key.Index, slot);
            }
        }
        out[base + kLayerNumberOffset] = static_cast<std::uint8_t>(layer);
        // The checksum covers layer bytes 0-30, the number included, so the number has to be
        // written first.
        out[base + kLayerChecksumOffset] = calcChecksum8(out.subspan(base, kLayerChecksumOffset));
    }
    return image;
}

Status encodeConfigData(std::span<std::uint8_t> data, const ConfigData& config) {
    // The whole block is needed because the checksum at 0xFE covers everything before it.
    if (data.size() != kConfigBlockSize) {
        return Status::Fail("the configuration block is " + std::to_string(data.size()) +
                            " bytes, not " + std::to_string(kConfigBlockSize));
    }
    struct Colour {
        std::size_t at;
        std::array<std::uint8_t, 3> rgb;
    };
    // Check every colour before changing a byte, so a refusal leaves the block as read.
    std::vector<Colour> colours;
    // Collects the parsed colour and its byte offset for each entry of one table; an absent table
    // adds nothing.
    const auto collect = [&](const List<LEDDefine>& list, std::size_t count, std::size_t offset,
                             const char* what) -> Status {
        if (!list) return Status::Ok();
        for (const auto& entry : *list) {
            if (entry.Index >= count) {
                return Status::Fail(std::string(what) + " " + std::to_string(entry.Index) +
                                    ": index outside 0-" + std::to_string(count - 1));
            }
            const auto rgb = parseColour(entry.Value);
            if (!rgb) {
                return Status::Fail(std::string(what) + " " + std::to_string(entry.Index) +
                                    ": \"" + entry.Value + "\" is not a colour (#rrggbb)");
            }
            // DPI colour 3 lands at 0x14 + 8 * 3 = 0x2C.
            colours.push_back({offset + kColorStride * entry.Index, *rgb});
        }
        return Status::Ok();
    };
    if (auto s = collect(config.DPILEDs, kDPILEDCount, kDPILEDOffset, "DPI colour"); !s) return s;
    if (auto s = collect(config.LEColors, kLEColorCount, kLEColorOffset, "lighting colour"); !s) {
        return s;
    }

    data[2] = config.SnipeDPIPlus.Value;
    data[3] = config.SnipeDPISub.Value;
    data[4] = config.FiringSpeed;
    // Entries are copied in list order, so a repeated index keeps the last one; bytes 3-7 of each
    // entry stay as read.
    for (const auto& c : colours) std::copy(c.rgb.begin(), c.rgb.end(), data.begin() + c.at);
    // The checksum is taken after every field is written, since it covers bytes 0-0xFD.
    data[kConfigChecksumOffset] = calcChecksum8(data.first(kConfigChecksumOffset));
    data[kConfigChecksumOffset + 1] = kConfigEndByte;
    return Status::Ok();
}

Result<ConfigData> decodeConfigData(std::span<const std::uint8_t> data) {
    if (data.size() != kConfigBlockSize) {
        return Error{"the configuration block is " + std::to_string(data.size()) +
                     " bytes, not " + std::to_string(kConfigBlockSize)};
    }
    ConfigData config;
    config.SnipeDPIPlus.Value = data[2];
    config.SnipeDPISub.Value = data[3];
    config.FiringSpeed = data[4];
    // Every entry of each table is returned, eight DPI colours and four lighting colours, whatever
    // their contents.
    const auto colours = [&](std::size_t count, std::size_t offset) {
        std::vector<LEDDefine> list;
        for (std::size_t i = 0; i < count; ++i) {
            list.push_back({static_cast<std::uint32_t>(i),
                            formatColour(data.subspan(offset + kColorStride * i, 3))});
        }
        return list;
    };
    config.DPILEDs = colours(kDPILEDCount, kDPILEDOffset);
    config.LEColors = colours(kLEColorCount, kLEColorOffset);
    return config;
}

}  // namespace tovi::driver::mouse_game
