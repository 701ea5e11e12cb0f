// The keyboards' flash images and their decoder, as byte tables.
#include <gtest/gtest.h>

#include <vector>

#include "driver/keycodes.h"
#include "driver/protocol_constants.h"
#include "driver/va73_image.h"
#include "driver/za9r_image.h"
#include "tests/unit/keyboards/keyboard_fixture.h"

namespace tovi::driver::testing {
namespace {

constexpr std::uint8_t kSeed8 = protocol::kChecksum8Seed;
constexpr std::uint16_t kSeed16 = protocol::kChecksum16Seed;

const MacroOPMap& opMap() {
    static const MacroOPMap map = newMacroOPMap();
    return map;
}

std::uint16_t word(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::vector<std::uint8_t> bytesAt(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
    return {b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n)};
}

// ---- VA-73 key image ----

TEST(VA73Image, LayersTheProfileDoesNotHaveStayErased) {
    const auto none = va73::encodeFlashData(opMap(), Profile{});
    EXPECT_EQ(none.bytes, std::vector<std::uint8_t>(4096, 0xFF));

    // One key set without keys: 15 row checksums over 0xFF bytes and the marker; the other
    // layers stay 0xFF without checksums or markers.
    const auto one = va73::encodeFlashData(opMap(), profileOf({{}}));
    ASSERT_EQ(one.bytes.size(), 4096u);
    EXPECT_EQ(bytesAt(one.bytes, 0xF0, 15), std::vector<std::uint8_t>(15, kSeed8));
    EXPECT_EQ(one.bytes[0xFF], 0xA5);
    EXPECT_EQ(bytesAt(one.bytes, 0, 0xF0), std::vector<std::uint8_t>(0xF0, 0xFF));
    EXPECT_EQ(bytesAt(one.bytes, 0x400, 0xC00), std::vector<std::uint8_t>(0xC00, 0xFF));
}

TEST(VA73Image, KeySlotTable) {
    struct Case {
        const char* what;
        KeyDefine key;
        std::size_t slot;
        std::uint16_t value;
        std::size_t dropped;
    };
    const Case cases[] = {
        {"least significant byte first", key(0, "0x1234"), 0, 0x1234, 0},
        {"either case", key(119, "0xabCD"), 119, 0xABCD, 0},
        {"first two characters not looked at", key(5, "zz1234"), 5, 0x1234, 0},
        {"not four hex digits", key(5, "0x12G4"), 5, 0xFFFF, 0},
        {"five characters", key(5, "0x123"), 5, 0xFFFF, 0},
        {"seven characters", key(5, "0x12345"), 5, 0xFFFF, 0},
        {"index 120 does not fit", key(120, "0x1234"), 0, 0xFFFF, 1},
        // Without a bound macro the slot would run whatever lies at flash address 0.
        {"0x8000 without a macro", key(7, "0x8000"), 7, 0xFFFF, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = va73::encodeFlashData(opMap(), profileOf({{c.key}}));
        EXPECT_EQ(word(image.bytes, 2 * c.slot), c.value);
        EXPECT_EQ(image.dropped, c.dropped);
        // Only that slot (and its row checksum) differs from an empty layer.
        const auto empty = va73::encodeFlashData(opMap(), profileOf({{}}));
        std::size_t changed = 0;
        for (std::size_t i = 0; i < 0xF0; ++i) changed += image.bytes[i] != empty.bytes[i];
        EXPECT_LE(changed, 2u);
    }
}

TEST(VA73Image, RowChecksumsCoverTheirSixteenSlotBytes) {
    const auto image = va73::encodeFlashData(opMap(), profileOf({{key(0, "0x1234"), key(119, "0x0001")}}));
    // Row 0: 0x34 0x12 and fourteen 0xFF; row 14 (slots 112-119): 0x01 0x00 at its end.
    EXPECT_EQ(image.bytes[0xF0], kSeed8 ^ 0x34 ^ 0x12);
    EXPECT_EQ(image.bytes[0xFE], kSeed8 ^ 0x01 ^ 0x00);
    for (std::size_t r = 1; r < 14; ++r) EXPECT_EQ(image.bytes[0xF0 + r], kSeed8) << r;
    EXPECT_EQ(image.bytes[0xFF], 0xA5);
}

TEST(VA73Image, MacroBlocks) {
    // Empty content: a 20-byte block with length 4, end step 0x7003 and the zero word.
    auto image = va73::encodeFlashData(opMap(), profileOf({{key(3, "0x8000", macro("0", 0, "5"))}}));
    EXPECT_EQ(word(image.bytes, 6), 0x8100);
    EXPECT_EQ(hex(bytesAt(image.bytes, 0x100, 20)),
              "5a 05 04 00 ff ff ff ff ff ff ff ff ff ff ff ff 03 70 00 00");
    EXPECT_EQ(image.bytes[0x114], 0xFF);

    // Type "1": play count 0, end step 0x6800 | count, slot 0x8001 | A; type "2": length bit 0.
    image = va73::encodeFlashData(opMap(), profileOf({{key(3, "0x8000", macro("1", 3))}}));
    EXPECT_EQ(word(image.bytes, 6), 0x8101);
    EXPECT_EQ(hex(bytesAt(image.bytes, 0x100, 26)),
              "5a 00 0a 00 ff ff ff ff ff ff ff ff ff ff ff ff 04 20 04 20 04 20 09 68 00 00");
    image = va73::encodeFlashData(opMap(), profileOf({{key(3, "0x8000", macro("2", 3))}}));
    EXPECT_EQ(word(image.bytes, 6), 0x8100);
    EXPECT_EQ(hex(bytesAt(image.bytes, 0x100, 4)), "5a 00 0b 00");
    EXPECT_EQ(word(image.bytes, 0x116), 0x7009);

    // The first macro of layer 2 is addressed from the start of the image.
    image = va73::encodeFlashData(opMap(), profileOf({{}, {}, {key(0, "0x8000", macro("0", 1))}}));
    EXPECT_EQ(word(image.bytes, 0x800), 0x8900);
    image = va73::encodeFlashData(opMap(), profileOf({{}, {}, {key(0, "0x8000", macro("1", 1))}}));
    EXPECT_EQ(word(image.bytes, 0x800), 0x8901);
}

TEST(VA73Image, MacroAreaLimits) {
    // 20 + 2 * 374 = 768 bytes fill the macro area exactly.
    auto image = va73::encodeFlashData(opMap(), profileOf({{key(0, "0x8000", macro("0", 374))}}));
    EXPECT_EQ(image.dropped, 0u);
    EXPECT_EQ(word(image.bytes, 0), 0x8100);
    EXPECT_EQ(word(image.bytes, 0x3FE), 0x0000);

    // 375 steps do not fit: the slot stays 0xFFFF, nothing is written, and a later, shorter
    // macro of the same layer is still placed at the start of the area.
    image = va73::encodeFlashData(
        opMap(), profileOf({{key(0, "0x8000", macro("0", 375)), key(1, "0x8000", macro("0", 2))}}));
    EXPECT_EQ(image.dropped, 1u);
    EXPECT_EQ(word(image.bytes, 0), 0xFFFF);
    EXPECT_EQ(word(image.bytes, 2), 0x8100);
    EXPECT_EQ(image.bytes[0x100 + 24], 0xFF);

    // A later key with the same index wins the slot; the earlier block stays.
    image = va73::encodeFlashData(opMap(),
                                  profileOf({{key(0, "0x8000", macro("0", 1)), key(0, "0x0004")}}));
    EXPECT_EQ(word(image.bytes, 0), 0x0004);
    EXPECT_EQ(image.bytes[0x100], 0x5A);
}

TEST(VA73Image, KeySetsThatCannotBeStoredAreRefused) {
    EXPECT_TRUE(va73::checkKeySets(profileOf({{key(0, "0x0004")}, {}, {}, {}}), 4).ok());
    EXPECT_TRUE(va73::checkKeySets(profileOf({{key(200, "0x0004")}}), 4).ok());  // does not fit: later
    const Profile refused[] = {
        profileOf({{}, {}, {}, {}, {}}),
        profileOf({{key(0, "0x12G4")}}),
        profileOf({{key(0, "0x123")}}),
        profileOf({{key(0, "0x8100")}}),  // a macro address
        profileOf({{key(0, "0x8000", macro("3", 1))}}),
        profileOf({{key(0, "0x8000", macro("0", 1, "256"))}}),
        profileOf({{key(0, "0x8000", macro("0", 1, "x"))}}),
    };
    for (const auto& p : refused) EXPECT_FALSE(va73::checkKeySets(p, 4).ok());
}

TEST(VA73Image, MacroSteps) {
    struct Case {
        MacroContent op;
        std::uint16_t va73;
        std::uint16_t za9r;
    };
    const Case cases[] = {
        {step("KeyDown", "KeyA"), 0x2004, 0x2004},
        {step("KeyUp", "ShiftLeft"), 0x1200, 0x1200},
        {step("MouseDown", "2"), 0x4182, 0x4182},
        {step("Delay", "100"), 0xC032, 0x4464},
        {step("Delay", "255"), 0xC07F, 0x44FF},
        {step("Delay", "256"), 0xC080, 0x4601},
        {step("Delay", "1000"), 0xC1F4, 0x4604},
        {step("Delay", "63999"), 0xFFFF, 0x46FF},
        // Beyond what a step holds: clamped, never wrapped into another operation.
        {step("Delay", "64000"), 0xFFFF, 0x46FF},
        {step("Delay", "99999999999999999999"), 0xFFFF, 0x46FF},
        {step("Delay", "-1"), 0x0000, 0x0000},
        {step("Delay", ""), 0x0000, 0x0000},
        {step("Scroll", "1"), 0x0000, 0x0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op.Type + " " + c.op.Code);
        EXPECT_EQ(va73::encodeMacroOP(opMap(), c.op), c.va73);
        EXPECT_EQ(za9r::encodeMacroOP(opMap(), c.op), c.za9r);
    }
}

// ---- colour block ----

TEST(VA73Colours, EncodeTable) {
    struct Case {
        const char* value;
        std::uint16_t word;
    };
    const Case cases[] = {
        {"#FFFFFF", 0x7FFF}, {"#0000ff", 0x7C00}, {"#ff0000", 0x001F}, {"#00ff00", 0x03E0},
        {"#123456", (0x12 >> 3) | ((0x34 >> 3) << 5) | ((0x56 >> 3) << 10)},
        {"x123456", (0x12 >> 3) | ((0x34 >> 3) << 5) | ((0x56 >> 3) << 10)},
        {"123456", 0x0000}, {"#12345g", 0x0000}, {"#1234567", 0x0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto block = va73::encodeCustomLE(std::vector<LEDDefine>{{9, c.value}});
        ASSERT_EQ(block.bytes.size(), 256u);
        EXPECT_EQ(word(block.bytes, 18), c.word);
        EXPECT_EQ(block.bytes[0xFE], va73::calcChecksum8(std::span(block.bytes).first(0xFE)));
        EXPECT_EQ(block.bytes[0xFF], 0xA5);
        EXPECT_EQ(bytesAt(block.bytes, 0xF0, 14), std::vector<std::uint8_t>(14, 0));
    }
    // Index 120 does not fit; a later entry for an index wins.
    const auto block = va73::encodeCustomLE(
        std::vector<LEDDefine>{{120, "#ffffff"}, {0, "#ffffff"}, {0, "#0000ff"}});
    EXPECT_EQ(block.dropped, 1u);
    EXPECT_EQ(word(block.bytes, 0), 0x7C00);
    EXPECT_EQ(word(block.bytes, 0xF0), 0x0000);

    EXPECT_FALSE(va73::checkCustomLE(std::vector<LEDDefine>{{0, "123456"}}).ok());
    EXPECT_FALSE(va73::checkCustomLE(std::vector<LEDDefine>{{0, "x123456"}}).ok());
    EXPECT_FALSE(va73::checkCustomLE(std::vector<LEDDefine>{{0, "#12345g"}}).ok());
    EXPECT_TRUE(va73::checkCustomLE(std::vector<LEDDefine>{{0, "#ABCdef"}}).ok());
}

TEST(VA73Colours, DecodeRoundTripAndInvalidBlocks) {
    const auto block = va73::encodeCustomLE(std::vector<LEDDefine>{{0, "#FFFFFF"}, {5, "#0F1e27"}});
    const auto colours = va73::decodeCustomLE(block.bytes);
    ASSERT_TRUE(colours);
    ASSERT_EQ(colours->size(), 120u);
    EXPECT_EQ((*colours)[0].Value, "#f8f8f8");
    EXPECT_EQ((*colours)[5].Value, "#081820");
    EXPECT_EQ((*colours)[5].Index, 5u);
    EXPECT_EQ((*colours)[119].Value, "#000000");

    auto bad = block.bytes;
    bad[0xFE] = static_cast<std::uint8_t>(bad[0xFE] + 1);
    EXPECT_FALSE(va73::decodeCustomLE(bad));
    bad = block.bytes;
    bad[0xFF] = 0xA4;
    EXPECT_FALSE(va73::decodeCustomLE(bad));
    EXPECT_FALSE(va73::decodeCustomLE(std::vector<std::uint8_t>(256, 0xFF)));
    EXPECT_FALSE(va73::decodeCustomLE(std::span(block.bytes).first(255)));
    auto longer = block.bytes;
    longer.push_back(0);
    EXPECT_FALSE(va73::decodeCustomLE(longer));
}

// ---- ZA-9R key table ----

TEST(ZA9RImage, EmptyAndExtraKeySets) {
    const auto none = za9r::encodeFlashData(opMap(), Profile{});
    ASSERT_EQ(none.bytes.size(), 4096u);
    EXPECT_EQ(bytesAt(none.bytes, 0, 0xF0), std::vector<std::uint8_t>(0xF0, 0));
    EXPECT_EQ(bytesAt(none.bytes, 0xF0, 15), std::vector<std::uint8_t>(15, kSeed8));
    EXPECT_EQ(none.bytes[0xFF], 0xA5);
    EXPECT_EQ(bytesAt(none.bytes, 0x100, 0xF00), std::vector<std::uint8_t>(0xF00, 0));

    const auto four = za9r::encodeFlashData(
        opMap(), profileOf({{key(1, "0x0004")}, {key(2, "0x0005")}, {key(3, "0x0006")}, {}}));
    EXPECT_EQ(word(four.bytes, 2), 0x0004);
    EXPECT_EQ(word(four.bytes, 4), 0x0000);
    EXPECT_EQ(word(four.bytes, 6), 0x0000);
    EXPECT_EQ(four.bytes[0xF0], kSeed8 ^ 0x04);
}

TEST(ZA9RImage, SlotsAndMacros) {
    auto table = za9r::encodeFlashData(opMap(), profileOf({{key(4, "0xZZZZ"), key(5, "0x8000")}}));
    EXPECT_EQ(word(table.bytes, 8), 0x0000);
    EXPECT_EQ(word(table.bytes, 10), 0x0000);

    // Bytes the block's type leaves unwritten keep the fill value 0.
    table = za9r::encodeFlashData(opMap(), profileOf({{key(0, "0x8000", macro("0", 1, "300"))}}));
    EXPECT_EQ(word(table.bytes, 0), 0x8100);
    EXPECT_EQ(hex(bytesAt(table.bytes, 0x100, 22)),
              "5a 00 06 00 00 00 00 00 00 00 00 00 00 00 00 00 04 20 05 70 00 00");
    table = za9r::encodeFlashData(opMap(), profileOf({{key(0, "0x8000", macro("7", 1))}}));
    EXPECT_EQ(hex(bytesAt(table.bytes, 0x100, 22)),
              "5a 00 06 00 00 00 00 00 00 00 00 00 00 00 00 00 04 20 00 00 00 00");

    // 0x100 + 20 + 2 * 758 = 0x700: fits exactly; 759 steps do not.
    table = za9r::encodeFlashData(opMap(), profileOf({{key(0, "0x8000", macro("0", 758))}}));
    EXPECT_EQ(table.dropped, 0u);
    EXPECT_EQ(word(table.bytes, 0), 0x8100);
    EXPECT_EQ(word(table.bytes, 0x6FC), 0x7000 | (2 * 758 + 3));
    table = za9r::encodeFlashData(opMap(), profileOf({{key(0, "0x8000", macro("1", 759))}}));
    EXPECT_EQ(table.dropped, 1u);
    EXPECT_EQ(word(table.bytes, 0), 0x0000);
    EXPECT_EQ(table.bytes[0x100], 0x00);
}

TEST(ZA9RImage, OverlappingSum) {
    struct Case {
        std::size_t at;
        std::uint16_t sum;
    };
    const Case cases[] = {{0, kSeed16 + 1}, {1, kSeed16 + 0x0101}, {63, kSeed16 + 0x0101},
                          {64, kSeed16 + 0x0100}, {100, kSeed16}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> piece(128, 0);
        piece[c.at] = 1;
        EXPECT_EQ(za9r::calcChecksum16(piece), c.sum) << c.at;
    }
    // An odd length drops its remainder: 3 bytes sum the one word at offset 0.
    EXPECT_EQ(za9r::calcChecksum16(std::vector<std::uint8_t>{1, 2, 3}), kSeed16 + 0x0201);
}

}  // namespace
}  // namespace tovi::driver::testing
