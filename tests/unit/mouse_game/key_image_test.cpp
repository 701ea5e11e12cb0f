/*
 * Checks encodeFlashData, which turns a Profile's key sets into a kKeyImageSize flash image. Each
 * test renders slices of the result as hex and compares them with expected byte tables. Small
 * builders make keys and macro keys, wrap key sets in a Profile and encode with a fresh
 * newMacroOPMap, so each test sets only the fields it is about. The offsets used fix the layout:
 * four 1024-byte layers, each with 2-byte key slots, a layer number at offset 30, a seal at 31,
 * and macro blocks from offset 32 to the layer's end, with untouched bytes left 0xFF. Input the
 * image cannot hold makes the call return an error text instead of an image.
 */
#include <gtest/gtest.h>

#include "driver/mouse_game/mouse_game_image.h"
#include "tests/unit/mouse_game/image_bytes.h"

namespace tovi::driver::mouse_game {
namespace {

using testing::image_bytes::cat;
using testing::image_bytes::hex;
using testing::image_bytes::run;
using Bytes = std::vector<std::uint8_t>;

// Only Index and Value are set, so the key carries no macro and Value reaches the encoder as raw
// text, valid or not.
KeyDefine key(std::uint32_t index, std::string value) {
    KeyDefine k;
    k.Index = index;
    k.Value = std::move(value);
    return k;
}

// Value 0x8000 marks a macro key; the value table shows it encodes to FF FF when no macro is
// bound. Type, cycles and content stay strings and an optional list, so tests can pass malformed
// or missing ones.
KeyDefine macroKey(std::uint32_t index, std::string type, std::string cycles,
                   List<MacroContent> content) {
    auto k = key(index, "0x8000");
    k.Macro = std::make_shared<MacroDefine>();
    k.Macro->Name = "m";
    k.Macro->Type = std::move(type);
    k.Macro->Cycles = std::move(cycles);
    k.Macro->Content = std::move(content);
    return k;
}

Profile profileOf(std::vector<List<KeyDefine>> sets) {
    Profile p;
    p.KeySet = std::move(sets);
    return p;
}

// Each call asserts success and the full image size. On an error it returns an empty vector, so
// later slices give empty text and the comparisons fail rather than read past the end.
Bytes encode(const Profile& p) {
    auto image = encodeFlashData(newMacroOPMap(), p);
    EXPECT_TRUE(image.ok()) << image.error();
    if (!image) return {};
    EXPECT_EQ(image->size(), kKeyImageSize);
    return *image;
}

// Gives an empty vector when the range runs past the end, for example 2 bytes at 4095 of a
// 4096-byte image, so a short image shows up as a mismatch instead of an out-of-range read.
Bytes slice(const Bytes& b, std::size_t from, std::size_t count) {
    if (b.size() < from + count) return {};
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// The 2-byte slot of key `index` in layer `layer`.
std::string slot(const Bytes& image, std::size_t layer, std::size_t index) {
    // Slots are 2 bytes each from the start of their layer: layer 1, index 1 reads bytes 1026 and
    // 1027.
    return hex(slice(image, layer * kLayerSize + 2 * index, 2));
}

// Three steps: press A, wait 100 ms, release A.
List<MacroContent> threeSteps() {
    // The step test encodes these as the words 0x2004, 0xC032 and 0x0004, and they appear
    // little-endian in the expected macro blocks below.
    return std::vector<MacroContent>{{"KeyDown", "", "KeyA", ""},
                                     {"Delay", "", "100", ""},
                                     {"KeyUp", "", "KeyA", ""}};
}

// A single key set fills layer 0 only. Key 0 gets its value little-endian, unset slots stay 0xFF,
// and offsets 30 and 31 hold the layer number and the seal.
TEST(EncodeFlashData, OneKeySetGivesANumberedSealedLayerAndThreeBlankOnes) {
    const auto image = encode(profileOf({std::vector{key(0, "0x4181")}}));
    // 0x81 ^ 0x41 ^ layer 0 ^ seed 0x5C; the 28 other 0xFF bytes cancel out.
    EXPECT_EQ(hex(slice(image, 0, 32)), hex(cat({{0x81, 0x41}, run(28, 0xFF), {0x00, 0x9C}})));
    // Layer 0's macro area and the three layers that were not given stay blank.
    EXPECT_EQ(hex(slice(image, 32, 4096 - 32)), hex(run(4096 - 32, 0xFF)));
}

// An empty key set and a nullopt one both count as given layers. The first 30 bytes are all 0xFF,
// and an even count of them XORs to zero, so the seal is just layer ^ 0x5C: 0x5C for layer 0 and
// 0x5D for layer 1.
TEST(EncodeFlashData, EveryGivenLayerIsNumberedAndSealedEvenWithoutKeys) {
    const auto image = encode(profileOf({std::vector<KeyDefine>{}, std::nullopt}));
    EXPECT_EQ(hex(slice(image, 0, 32)), hex(cat({run(30, 0xFF), {0x00, 0x5C}})));
    EXPECT_EQ(hex(slice(image, 1024, 32)), hex(cat({run(30, 0xFF), {0x01, 0x5D}})));
    EXPECT_EQ(hex(slice(image, 2048, 2048)), hex(run(2048, 0xFF)));
    // A Profile with no key sets writes no layer number or seal anywhere.
    EXPECT_EQ(hex(encode(Profile{})), hex(run(4096, 0xFF)));
}

TEST(EncodeFlashData, KeyValuesLandLittleEndianInTheirSlot) {
    const std::pair<const char*, Bytes> cases[] = {
        // mouse buttons and wheel
        {"0x4181", {0x81, 0x41}}, {"0x4182", {0x82, 0x41}}, {"0x4184", {0x84, 0x41}},
        {"0x4188", {0x88, 0x41}}, {"0x4190", {0x90, 0x41}}, {"0x4201", {0x01, 0x42}},
        {"0x42FF", {0xFF, 0x42}},
        // DPI and snipe
        {"0x4800", {0x00, 0x48}}, {"0x4801", {0x01, 0x48}}, {"0x4802", {0x02, 0x48}},
        {"0x480A", {0x0A, 0x48}}, {"0x480B", {0x0B, 0x48}},
        // media and application keys (consumer usages), either case of digits
        {"0x50E9", {0xE9, 0x50}}, {"0x50ea", {0xEA, 0x50}}, {"0x50E2", {0xE2, 0x50}},
        {"0x5183", {0x83, 0x51}}, {"0x50CD", {0xCD, 0x50}}, {"0x50B6", {0xB6, 0x50}},
        {"0x5192", {0x92, 0x51}}, {"0x5223", {0x23, 0x52}}, {"0x518A", {0x8A, 0x51}},
        // key combinations: A, Ctrl+Shift+A, Ctrl+Shift+Alt+Win+ContextMenu, Win alone
        {"0x2004", {0x04, 0x20}}, {"0x3304", {0x04, 0x33}}, {"0x3F65", {0x65, 0x3F}},
        {"0x3800", {0x00, 0x38}},
        // disable; a macro key with no macro bound is disabled, not a jump to address 0
        {"0xFFFF", {0xFF, 0xFF}}, {"0x8000", {0xFF, 0xFF}},
    };
    // Each value goes to key 5 of layer 0. Slots 4 and 6 are checked too, so a value that spilled
    // into a neighbour would show.
    for (const auto& [value, bytes] : cases) {
        const auto image = encode(profileOf({std::vector{key(5, value)}}));
        EXPECT_EQ(slot(image, 0, 5), hex(bytes)) << value;
        EXPECT_EQ(slot(image, 0, 4), "FF FF") << value;
        EXPECT_EQ(slot(image, 0, 6), "FF FF") << value;
    }
}

// With no content list the macro key is disabled, and the whole 992-byte macro area of layer 0,
// offsets 32 to 1023, stays 0xFF.
TEST(EncodeFlashData, MacroKeyWithoutContentIsDisabled) {
    auto k = macroKey(3, "0", "1", std::nullopt);
    const auto image = encode(profileOf({std::vector{k}}));
    EXPECT_EQ(slot(image, 0, 3), "FF FF");
    EXPECT_EQ(hex(slice(image, 32, 992)), hex(run(992, 0xFF)));
}

// Both keys target index 2, and the slot holds the second value, 0x4182.
TEST(EncodeFlashData, LaterKeyWithTheSameIndexWins) {
    const auto image = encode(profileOf({std::vector{key(2, "0x4181"), key(2, "0x4182")}}));
    EXPECT_EQ(slot(image, 0, 2), "82 41");
}

// Layer 1 starts at 1024, so its first macro block is at 1024 + 32 = 1056, which is 0x420. For
// each macro type, the rows give the play byte, the length and end words, and the key slot that
// points at the block.
TEST(EncodeFlashData, MacroBlockOfLayerOneSitsAt0x420ByType) {
    struct Case {
        const char* type;
        std::uint8_t plays;
        Bytes length, end, slotBytes;
    };
    const Case cases[] = {
        {"0", 5, {0x0A, 0x00}, {0x09, 0x70}, {0x20, 0x84}},
        {"1", 0, {0x0A, 0x00}, {0x09, 0x68}, {0x21, 0x84}},
        {"2", 0, {0x0B, 0x00}, {0x09, 0x70}, {0x20, 0x84}},
    };
    for (const auto& c : cases) {
        const auto image = encode(profileOf({std::vector<KeyDefine>{},
                                             std::vector{macroKey(1, c.type, "5", threeSteps())}}));
        // Traced block layout for three steps: 0x5A, the play count, the length word, 12 bytes of
        // 0xFF, the three step words, the end word and two zero bytes, 26 bytes in all. The length
        // is 4 + 2 * 3 = 10 for types 0 and 1, and 11 for type 2.
        const Bytes block = cat({{0x5A, c.plays}, c.length, run(12, 0xFF),
                                 {0x04, 0x20, 0x32, 0xC0, 0x04, 0x00}, c.end, {0x00, 0x00}});
        EXPECT_EQ(hex(slice(image, 1056, 26)), hex(block)) << "type " << c.type;
        // Byte 1082, just past the 26-byte block, stays 0xFF.
        EXPECT_EQ(hex(slice(image, 1082, 2)), "FF FF") << "type " << c.type;
        // The slot holds 0x8000 | 0x420 = 0x8420; type 1 also sets the low bit, giving 0x8421.
        EXPECT_EQ(slot(image, 1, 1), hex(c.slotBytes)) << "type " << c.type;
    }
}

TEST(EncodeFlashData, PlayCountIsTheDecimalCyclesOfAPlayNTimesMacro) {
    const std::pair<const char*, std::uint8_t> cases[] = {
        {"0", 0x00}, {"1", 0x01}, {"007", 0x07}, {"255", 0xFF}};
    // Cycles is read as decimal with leading zeros allowed, so "007" gives 7 and "255" gives the
    // largest count.
    for (const auto& [cycles, plays] : cases) {
        const auto image = encode(profileOf({std::vector{macroKey(0, "0", cycles, threeSteps())}}));
        EXPECT_EQ(hex(slice(image, 32, 2)), hex(Bytes{0x5A, plays})) << cycles;
    }
    // Only a play-N-times macro reads Cycles.
    const auto held = encode(profileOf({std::vector{macroKey(0, "1", "junk", threeSteps())}}));
    // Type 1 does not look at Cycles: "junk" is accepted and the play byte is 0.
    EXPECT_EQ(hex(slice(held, 32, 2)), "5A 00");
}

TEST(EncodeFlashData, EmptyMacroIsATwentyByteBlockWithItsEndStep) {
    const auto image = encode(
        profileOf({std::vector{macroKey(0, "0", "1", std::vector<MacroContent>{}),
                               macroKey(1, "1", "", std::vector<MacroContent>{})}}));
    // Two empty macros sit back to back at offsets 32 and 52. Each is 0x5A, the play byte, length
    // 4, 12 bytes of 0xFF, an end word and two zero bytes. The end word's low part is 3 with no
    // steps, against 9 for three steps. Type 1 uses 0x6800 where type 0 uses 0x7000.
    EXPECT_EQ(hex(slice(image, 32, 40)),
              hex(cat({{0x5A, 0x01, 0x04, 0x00}, run(12, 0xFF), {0x03, 0x70, 0x00, 0x00},
                       {0x5A, 0x00, 0x04, 0x00}, run(12, 0xFF), {0x03, 0x68, 0x00, 0x00}})));
    // Each slot points at its block's offset: 0x8000 | 0x20 for the first block.
    EXPECT_EQ(slot(image, 0, 0), "20 80");
    EXPECT_EQ(slot(image, 0, 1), "35 80");  // 0x8001 | 0x34
}

TEST(EncodeFlashData, StepsWithoutEncodingAreWrittenAsZeroAndCounted) {
    const auto image = encode(profileOf({std::vector{macroKey(
        0, "0", "1",
        std::vector<MacroContent>{{"KeyDown", "", "IntlBackslash", ""},
                                  {"MouseDown", "", "1", ""},
                                  {"Delay", "", "soon", ""}})}}));
    // IntlBackslash, MouseDown "1" and a non-numeric delay have no encoding, so their words are
    // 0x0000. They still count toward the length (10) and the end word (0x7009) like any other
    // step.
    EXPECT_EQ(hex(slice(image, 32, 26)),
              hex(cat({{0x5A, 0x01, 0x0A, 0x00}, run(12, 0xFF), run(6, 0x00),
                       {0x09, 0x70, 0x00, 0x00}})));
}

TEST(EncodeFlashData, MacroFillingTheWholeAreaEndsOnTheLayersLastByte) {
    // 20 + 2 * 486 = 992 bytes: offsets 32 to 1023 of layer 0.
    const std::vector<MacroContent> steps(486, MacroContent{"Delay", "", "2", ""});
    const auto image = encode(profileOf({std::vector{macroKey(0, "0", "1", steps)},
                                         std::vector<KeyDefine>{}}));
    EXPECT_EQ(hex(slice(image, 32, 4)), "5A 01 D0 03");          // length 976
    EXPECT_EQ(hex(slice(image, 1020, 4)), "CF 73 00 00");        // end 0x7000 | 975
    EXPECT_EQ(hex(slice(image, 1024, 2)), "FF FF");              // next layer untouched
    // Layer 1's number at offset 30 is still written, so the full macro did not run into that
    // layer.
    EXPECT_EQ(hex(slice(image, 1024 + 30, 1)), "01");
}

// Blocks are placed in the order the keys are listed, not by index. Key 11 comes first and gets
// 0xC20; key 10 gets the next free offset, 0xC20 + 26 = 0xC3A.
TEST(EncodeFlashData, SecondMacroOfALayerFollowsTheFirst) {
    const auto image = encode(profileOf(
        {std::vector<KeyDefine>{}, std::vector<KeyDefine>{}, std::vector<KeyDefine>{},
         std::vector{macroKey(11, "0", "2", threeSteps()), key(0, "0x4181"),
                     macroKey(10, "2", "", std::vector<MacroContent>{})}}));
    // Layer 3 starts at 0xC00: first block at 0xC20 (26 bytes), second at 0xC3A.
    EXPECT_EQ(slot(image, 3, 11), "20 8C");
    EXPECT_EQ(slot(image, 3, 10), "3A 8C");
    // The second block is an empty type-2 macro: play byte 0 and length 5, one more than an empty
    // block of type 0 or 1.
    EXPECT_EQ(hex(slice(image, 0xC3A, 4)), "5A 00 05 00");
    // A plain key listed among macro keys keeps its own value.
    EXPECT_EQ(slot(image, 3, 0), "81 41");
}

// Each case breaks one limit shown above. These are: more than four key sets, an index past 11, or
// a value that is not 0x plus four hex digits. A value naming a macro address such as 0x8420 or
// 0xBFFF is refused too. So are type-0 cycles that are not plain decimal 0 to 255, a type outside
// 0 to 2, and macro bytes past the 992-byte area, for example 20 + 2 * 487 = 994.
TEST(EncodeFlashData, RefusesWhatTheImageCannotHoldAsGiven) {
    const std::vector<MacroContent> tooLong(487, MacroContent{"Delay", "", "2", ""});
    const std::vector<MacroContent> half(240, MacroContent{"Delay", "", "2", ""});
    const std::pair<const char*, Profile> cases[] = {
        {"five key sets", profileOf({std::vector<KeyDefine>{}, std::vector<KeyDefine>{},
                                     std::vector<KeyDefine>{}, std::vector<KeyDefine>{},
                                     std::vector<KeyDefine>{}})},
        {"index 12", profileOf({std::vector{key(12, "0x4181")}})},
        {"seven characters", profileOf({std::vector{key(0, "0x41811")}})},
        {"not hex", profileOf({std::vector{key(0, "0x41G1")}})},
        {"no prefix", profileOf({std::vector{key(0, "4181")}})},
        {"empty value", profileOf({std::vector{key(0, "")}})},
        {"macro address", profileOf({std::vector{key(0, "0x8420")}})},
        {"last macro address", profileOf({std::vector{key(0, "0xBFFF")}})},
        {"cycles 256", profileOf({std::vector{macroKey(0, "0", "256", threeSteps())}})},
        {"cycles 300", profileOf({std::vector{macroKey(0, "0", "300", threeSteps())}})},
        {"cycles text", profileOf({std::vector{macroKey(0, "0", "abc", threeSteps())}})},
        {"cycles empty", profileOf({std::vector{macroKey(0, "0", "", threeSteps())}})},
        {"cycles signed", profileOf({std::vector{macroKey(0, "0", "+5", threeSteps())}})},
        {"macro type 3", profileOf({std::vector{macroKey(0, "3", "1", threeSteps())}})},
        {"macro type empty", profileOf({std::vector{macroKey(0, "", "1", threeSteps())}})},
        {"macro too long", profileOf({std::vector{macroKey(0, "0", "1", tooLong)}})},
        // 2 * (20 + 480) = 1000 > 992: the second does not fit after the first.
        {"macros overflow the layer",
         profileOf({std::vector{macroKey(0, "0", "1", half), macroKey(1, "0", "1", half)}})},
    };
    // One map serves every case.
    const auto map = newMacroOPMap();
    for (const auto& [what, profile] : cases) {
        const auto image = encodeFlashData(map, profile);
        EXPECT_FALSE(image.ok()) << what;
        // A refusal must also carry a non-empty message.
        EXPECT_FALSE(image.error().empty()) << what;
    }
}

TEST(EncodeFlashData, RefusalNamesTheModeAndKey) {
    const auto image = encodeFlashData(
        newMacroOPMap(), profileOf({std::vector<KeyDefine>{}, std::vector{key(7, "0xZZZZ")}}));
    ASSERT_FALSE(image.ok());
    // The error names the key set as mode 1 and the key as 7, and it quotes the offending value.
    EXPECT_NE(image.error().find("mode 1 key 7"), std::string::npos) << image.error();
    EXPECT_NE(image.error().find("0xZZZZ"), std::string::npos) << image.error();
}

}  // namespace
}  // namespace tovi::driver::mouse_game
