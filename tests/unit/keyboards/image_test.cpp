// The keyboards' flash images and their decoder, as byte tables.
#include <gtest/gtest.h>

#include <vector>

#include "driver/keycodes.h"
#include "driver/protocol_constants.h"
#include "driver/keyboards/va73_image.h"
#include "driver/keyboards/za9r_image.h"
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

// What an encoder built for input it takes; a refusal fails the test with its reason (and
// gives a blank area of the right size, so the checks that follow stay in bounds).
std::vector<std::uint8_t> built(const Result<std::vector<std::uint8_t>>& r, std::size_t size) {
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::vector<std::uint8_t>(size, 0);
}
std::vector<std::uint8_t> va73Image(const Profile& p) {
    return built(va73::encodeFlashData(opMap(), p), va73::kKeyImageSize);
}
std::vector<std::uint8_t> za9rTable(const Profile& p) { return built(za9r::encodeFlashData(opMap(), p), za9r::kFlashSize); }
std::vector<std::uint8_t> colourBlock(const std::vector<LEDDefine>& colours) {
    return built(va73::encodeCustomLE(colours), va73::kColourBlockSize);
}

// ---- VA-73 key image ----

TEST(VA73Image, LayersTheProfileDoesNotHaveStayErased) {
    const auto none = va73::encodeFlashData(opMap(), Profile{});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, std::vector<std::uint8_t>(4096, 0xFF));

    // One key set without keys: 15 row checksums over 0xFF bytes and the marker; the other
    // layers stay 0xFF without checksums or markers.
    const auto one = va73::encodeFlashData(opMap(), profileOf({{}}));
    ASSERT_TRUE(one.ok());
    ASSERT_EQ(one->size(), 4096u);
    EXPECT_EQ(bytesAt(*one, 0xF0, 15), std::vector<std::uint8_t>(15, kSeed8));
    EXPECT_EQ((*one)[0xFF], 0xA5);
    EXPECT_EQ(bytesAt(*one, 0, 0xF0), std::vector<std::uint8_t>(0xF0, 0xFF));
    EXPECT_EQ(bytesAt(*one, 0x400, 0xC00), std::vector<std::uint8_t>(0xC00, 0xFF));
}

TEST(VA73Image, KeySlotTable) {
    struct Case {
        const char* what;
        KeyDefine key;
        std::size_t slot;
        std::optional<std::uint16_t> value;  // none: the image refuses the key
    };
    const Case cases[] = {
        {"least significant byte first", key(0, "0x1234"), 0, 0x1234},
        {"either case", key(119, "0x42fF"), 119, 0x42FF},
        {"first two characters not looked at", key(5, "zz1234"), 5, 0x1234},
        {"not four hex digits", key(5, "0x12G4"), 5, std::nullopt},
        {"five characters", key(5, "0x123"), 5, std::nullopt},
        {"seven characters", key(5, "0x12345"), 5, std::nullopt},
        {"index 120 does not fit", key(120, "0x1234"), 0, std::nullopt},
        {"a macro address", key(5, "0x8100"), 5, std::nullopt},
        // Without a bound macro the slot would run whatever lies at flash address 0.
        {"0x8000 without a macro", key(7, "0x8000"), 7, 0xFFFF},
    };
    const auto empty = va73::encodeFlashData(opMap(), profileOf({{}}));
    ASSERT_TRUE(empty.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = va73::encodeFlashData(opMap(), profileOf({{c.key}}));
        ASSERT_EQ(image.ok(), c.value.has_value()) << image.error();
        if (!image.ok()) continue;
        EXPECT_EQ(word(*image, 2 * c.slot), *c.value);
        // Only that slot (and its row checksum) differs from an empty layer.
        std::size_t changed = 0;
        for (std::size_t i = 0; i < 0xF0; ++i) changed += (*image)[i] != (*empty)[i];
        EXPECT_LE(changed, 2u);
    }
}

TEST(VA73Image, RowChecksumsCoverTheirSixteenSlotBytes) {
    const auto encoded = va73::encodeFlashData(opMap(), profileOf({{key(0, "0x1234"), key(119, "0x0001")}}));
    ASSERT_TRUE(encoded.ok());
    const auto& image = *encoded;
    // Row 0: 0x34 0x12 and fourteen 0xFF; row 14 (slots 112-119): 0x01 0x00 at its end.
    EXPECT_EQ(image[0xF0], kSeed8 ^ 0x34 ^ 0x12);
    EXPECT_EQ(image[0xFE], kSeed8 ^ 0x01 ^ 0x00);
    for (std::size_t r = 1; r < 14; ++r) EXPECT_EQ(image[0xF0 + r], kSeed8) << r;
    EXPECT_EQ(image[0xFF], 0xA5);
}

TEST(VA73Image, MacroBlocks) {
    // Empty content: a 20-byte block with length 4, end step 0x7003 and the zero word.
    auto image = va73Image(profileOf({{key(3, "0x8000", macro("0", 0, "5"))}}));
    EXPECT_EQ(word(image, 6), 0x8100);
    EXPECT_EQ(hex(bytesAt(image, 0x100, 20)),
              "5a 05 04 00 ff ff ff ff ff ff ff ff ff ff ff ff 03 70 00 00");
    EXPECT_EQ(image[0x114], 0xFF);

    // Type "1": play count 0, end step 0x6800 | count, slot 0x8001 | A; type "2": length bit 0.
    image = va73Image(profileOf({{key(3, "0x8000", macro("1", 3))}}));
    EXPECT_EQ(word(image, 6), 0x8101);
    EXPECT_EQ(hex(bytesAt(image, 0x100, 26)),
              "5a 00 0a 00 ff ff ff ff ff ff ff ff ff ff ff ff 04 20 04 20 04 20 09 68 00 00");
    image = va73Image(profileOf({{key(3, "0x8000", macro("2", 3))}}));
    EXPECT_EQ(word(image, 6), 0x8100);
    EXPECT_EQ(hex(bytesAt(image, 0x100, 4)), "5a 00 0b 00");
    EXPECT_EQ(word(image, 0x116), 0x7009);

    // The first macro of layer 2 is addressed from the start of the image.
    image = va73Image(profileOf({{}, {}, {key(0, "0x8000", macro("0", 1))}}));
    EXPECT_EQ(word(image, 0x800), 0x8900);
    image = va73Image(profileOf({{}, {}, {key(0, "0x8000", macro("1", 1))}}));
    EXPECT_EQ(word(image, 0x800), 0x8901);
}

TEST(VA73Image, MacroAreaLimits) {
    // 20 + 2 * 374 = 768 bytes fill the macro area exactly.
    auto image = va73Image(profileOf({{key(0, "0x8000", macro("0", 374))}}));
    EXPECT_EQ(word(image, 0), 0x8100);
    EXPECT_EQ(word(image, 0x3FE), 0x0000);

    // 375 steps do not fit: the image is refused, whatever fits after it.
    EXPECT_FALSE(va73::encodeFlashData(
                     opMap(), profileOf({{key(0, "0x8000", macro("0", 375)), key(1, "0x8000", macro("0", 2))}}))
                     .ok());
    // Two blocks that together overflow the area: the second is refused.
    EXPECT_FALSE(va73::encodeFlashData(
                     opMap(), profileOf({{key(0, "0x8000", macro("0", 200)), key(1, "0x8000", macro("0", 200))}}))
                     .ok());

    // A later key with the same index wins the slot; the earlier block stays.
    image = va73Image(profileOf({{key(0, "0x8000", macro("0", 1)), key(0, "0x0004")}}));
    EXPECT_EQ(word(image, 0), 0x0004);
    EXPECT_EQ(image[0x100], 0x5A);
}

TEST(VA73Image, KeySetsThatCannotBeStoredAreRefused) {
    EXPECT_TRUE(va73::encodeFlashData(opMap(), profileOf({{key(0, "0x0004")}, {}, {}, {}})).ok());
    const Profile refused[] = {
        profileOf({{}, {}, {}, {}, {}}),
        profileOf({{key(0, "0x12G4")}}),
        profileOf({{key(0, "0x123")}}),
        profileOf({{key(200, "0x0004")}}),
        profileOf({{key(0, "0x8100")}}),  // a macro address
        profileOf({{key(0, "0x8000", macro("3", 1))}}),
        profileOf({{key(0, "0x8000", macro("0", 1, "256"))}}),
        profileOf({{key(0, "0x8000", macro("0", 1, "x"))}}),
        profileOf({{}, {}, {key(0, "0x12G4")}}),  // in any key set
    };
    for (const auto& p : refused) EXPECT_FALSE(va73::encodeFlashData(opMap(), p).ok());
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
        std::optional<std::uint16_t> word;  // none: refused
    };
    const Case cases[] = {
        {"#FFFFFF", 0x7FFF}, {"#0000ff", 0x7C00}, {"#ff0000", 0x001F}, {"#00ff00", 0x03E0},
        {"#123456", (0x12 >> 3) | ((0x34 >> 3) << 5) | ((0x56 >> 3) << 10)},
        {"#ABCdef", (0xAB >> 3) | ((0xCD >> 3) << 5) | ((0xEF >> 3) << 10)},
        {"x123456", std::nullopt}, {"123456", std::nullopt}, {"#12345g", std::nullopt}, {"#1234567", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto encoded = va73::encodeCustomLE(std::vector<LEDDefine>{{9, c.value}});
        ASSERT_EQ(encoded.ok(), c.word.has_value());
        if (!encoded.ok()) continue;
        const auto& block = *encoded;
        ASSERT_EQ(block.size(), 256u);
        EXPECT_EQ(word(block, 18), *c.word);
        EXPECT_EQ(block[0xFE], va73::calcChecksum8(std::span(block).first(0xFE)));
        EXPECT_EQ(block[0xFF], 0xA5);
        EXPECT_EQ(bytesAt(block, 0xF0, 14), std::vector<std::uint8_t>(14, 0));
    }
    // A later entry for an index wins; index 120 does not fit and is refused.
    const auto block = colourBlock({{0, "#ffffff"}, {0, "#0000ff"}});
    EXPECT_EQ(word(block, 0), 0x7C00);
    EXPECT_EQ(word(block, 0xF0), 0x0000);
    EXPECT_FALSE(va73::encodeCustomLE(std::vector<LEDDefine>{{120, "#ffffff"}, {0, "#ffffff"}}).ok());
}

TEST(VA73Colours, DecodeRoundTripAndInvalidBlocks) {
    const auto block = colourBlock({{0, "#FFFFFF"}, {5, "#0F1e27"}});
    const auto colours = va73::decodeCustomLE(block);
    ASSERT_TRUE(colours);
    ASSERT_EQ(colours->size(), 120u);
    EXPECT_EQ((*colours)[0].Value, "#f8f8f8");
    EXPECT_EQ((*colours)[5].Value, "#081820");
    EXPECT_EQ((*colours)[5].Index, 5u);
    EXPECT_EQ((*colours)[119].Value, "#000000");

    auto bad = block;
    bad[0xFE] = static_cast<std::uint8_t>(bad[0xFE] + 1);
    EXPECT_FALSE(va73::decodeCustomLE(bad));
    bad = block;
    bad[0xFF] = 0xA4;
    EXPECT_FALSE(va73::decodeCustomLE(bad));
    EXPECT_FALSE(va73::decodeCustomLE(std::vector<std::uint8_t>(256, 0xFF)));
    EXPECT_FALSE(va73::decodeCustomLE(std::span(block).first(255)));
    auto longer = block;
    longer.push_back(0);
    EXPECT_FALSE(va73::decodeCustomLE(longer));
}

// ---- ZA-9R key table ----

TEST(ZA9RImage, EmptyAndExtraKeySets) {
    const auto none = za9rTable(Profile{});
    ASSERT_EQ(none.size(), 4096u);
    EXPECT_EQ(bytesAt(none, 0, 0xF0), std::vector<std::uint8_t>(0xF0, 0));
    EXPECT_EQ(bytesAt(none, 0xF0, 15), std::vector<std::uint8_t>(15, kSeed8));
    EXPECT_EQ(none[0xFF], 0xA5);
    EXPECT_EQ(bytesAt(none, 0x100, 0xF00), std::vector<std::uint8_t>(0xF00, 0));

    // Only key set 0 is stored; the others are not looked at, whatever they hold.
    const auto four = za9rTable(profileOf({{key(1, "0x0004")}, {key(2, "0x0005")}, {key(3, "0x12G4")}, {}}));
    EXPECT_EQ(word(four, 2), 0x0004);
    EXPECT_EQ(word(four, 4), 0x0000);
    EXPECT_EQ(word(four, 6), 0x0000);
    EXPECT_EQ(four[0xF0], kSeed8 ^ 0x04);
}

TEST(ZA9RImage, SlotsAndMacros) {
    // A "0x8000" key without a macro does nothing (0xFFFF), as on every family; keys never
    // written stay 0x0000.
    auto table = za9rTable(profileOf({{key(5, "0x8000")}}));
    EXPECT_EQ(word(table, 10), 0xFFFF);
    EXPECT_EQ(word(table, 8), 0x0000);
    EXPECT_FALSE(za9r::encodeFlashData(opMap(), profileOf({{key(4, "0xZZZZ")}})).ok());
    EXPECT_FALSE(za9r::encodeFlashData(opMap(), profileOf({{key(0, "0x8000", macro("0", 1, "300"))}})).ok());
    EXPECT_FALSE(za9r::encodeFlashData(opMap(), profileOf({{key(0, "0x8000", macro("7", 1))}})).ok());

    // Bytes the block leaves unwritten keep the fill value 0.
    table = za9rTable(profileOf({{key(0, "0x8000", macro("0", 1, "3"))}}));
    EXPECT_EQ(word(table, 0), 0x8100);
    EXPECT_EQ(hex(bytesAt(table, 0x100, 22)), "5a 03 06 00 00 00 00 00 00 00 00 00 00 00 00 00 04 20 05 70 00 00");

    // 0x100 + 20 + 2 * 758 = 0x700: fits exactly; 759 steps do not.
    table = za9rTable(profileOf({{key(0, "0x8000", macro("0", 758))}}));
    EXPECT_EQ(word(table, 0), 0x8100);
    EXPECT_EQ(word(table, 0x6FC), 0x7000 | (2 * 758 + 3));
    EXPECT_FALSE(za9r::encodeFlashData(opMap(), profileOf({{key(0, "0x8000", macro("1", 759))}})).ok());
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
