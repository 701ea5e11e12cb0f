/*
 * Pins the key-name table used for macro operations and the two text parsers. Each page key name
 * maps to its own code, key values take 0x plus exactly four hex digits, and decimals take only
 * digits and clamp at UINT64_MAX on overflow.
 */
#include "driver/keycodes.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/unit/mouse_game/image_bytes.h"

namespace tovi::driver {
namespace {

using testing::image_bytes::hex16;

TEST(MacroOPMap, HoldsTheHundredAndFourNamesOnce) {
    const auto map = newMacroOPMap();
    EXPECT_EQ(map.size(), kMacroOPCount);
    std::set<std::uint16_t> values;
    for (const auto& [name, value] : map) values.insert(value);
    // As many distinct values as entries means no two names share a code.
    EXPECT_EQ(values.size(), kMacroOPCount);
    // The two keyboard usages the pages cannot name have no entry.
    EXPECT_EQ(values.count(0x32), 0u);
    EXPECT_EQ(values.count(0x64), 0u);
}

TEST(MacroOPMap, MapsPageKeyNamesToUsagesAndModifierCodes) {
    const auto map = newMacroOPMap();
    // Letters and digits follow keyboard usage order, with Digit0 placed after Digit9. A left
    // modifier is its right-hand bit plus 0x1000, e.g. ControlRight 0x0100 and ControlLeft 0x1100.
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"KeyA", 0x04},          {"KeyZ", 0x1D},          {"Digit1", 0x1E},
        {"Digit9", 0x26},        {"Digit0", 0x27},        {"Enter", 0x28},
        {"Escape", 0x29},        {"Space", 0x2C},         {"Backslash", 0x31},
        {"Semicolon", 0x33},     {"Slash", 0x38},         {"CapsLock", 0x39},
        {"F1", 0x3A},            {"F12", 0x45},           {"PrintScreen", 0x46},
        {"Pause", 0x48},         {"PageDown", 0x4E},      {"ArrowRight", 0x4F},
        {"ArrowUp", 0x52},       {"NumLock", 0x53},       {"NumpadEnter", 0x58},
        {"Numpad1", 0x59},       {"Numpad9", 0x61},       {"Numpad0", 0x62},
        {"NumpadDecimal", 0x63}, {"ContextMenu", 0x65},   {"ControlLeft", 0x1100},
        {"ShiftLeft", 0x1200},   {"AltLeft", 0x1400},     {"MetaLeft", 0x1800},
        {"ControlRight", 0x0100}, {"ShiftRight", 0x0200}, {"AltRight", 0x0400},
        {"MetaRight", 0x0800},
    };
    for (const auto& [name, value] : cases) {
        const auto it = map.find(name);
        ASSERT_NE(it, map.end()) << name;
        EXPECT_EQ(hex16(it->second), hex16(value)) << name;
    }
    // Lookup is exact and case-sensitive: a lowercase name, a trailing space or the empty name
    // finds nothing.
    for (const char* unknown : {"keya", "IntlBackslash", "Lang1", "ShiftLeft ", ""}) {
        EXPECT_EQ(map.count(unknown), 0u) << unknown;
    }
}

TEST(ParseKeyValue, TakesExactlyHexPrefixAndFourDigits) {
    // Either prefix case and either digit case are taken. Three or five digits, a non-hex digit, a
    // missing or wrong prefix, a sign or a space give nothing.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"0x4181", 0x4181}, {"0X4181", 0x4181}, {"0x50e9", 0x50E9}, {"0xFFFF", 0xFFFF},
        {"0x0000", 0x0000}, {"0x3304", 0x3304}, {"0x418", std::nullopt},
        {"0x41811", std::nullopt}, {"0x41G1", std::nullopt}, {"004181", std::nullopt},
        {"1x4181", std::nullopt}, {"0x-181", std::nullopt}, {"0x 181", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parseKeyValue(text), want) << text;
}

TEST(ParseDecimal, TakesOnlyDigitsAndSaturates) {
    // Leading zeros are accepted. One past UINT64_MAX, or a far longer string, gives UINT64_MAX
    // rather than failing. Any sign, space, dot, prefix or suffix, or empty text, gives nothing.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"0", 0},
        {"255", 255},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", UINT64_MAX},
        {"999999999999999999999999999", UINT64_MAX},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"12ms", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        // Quotes around the text make the empty and space-padded cases readable in failure
        // messages.
        EXPECT_EQ(parseDecimal(text), want) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace tovi::driver
