/*
 * Feeds decodeKeyImage images built by KeyImage and checks which layers decode, what each key and
 * macro holds, and which problems are reported. An image has four 1024-byte layers, each sealed by
 * its number in byte 30 and a checksum in byte 31. Layer-level faults land in fatal and drop the
 * layer. A broken macro reference lands in macroErrors while its layer still loads.
 */
#include "tests/hidsim/firmware/mouse_game/mouse_game_key_layers.h"

#include <gtest/gtest.h>

#include "tests/unit/mouse_game/sim_key_image.h"

namespace hidsim::mouse_game {
namespace {

using sim_mouse_test::KeyImage;

TEST(KeyLayers, ErasedLayersAreAbsentAndSealedOnesDecode) {
  KeyImage img;
  img.slot(0, 0, 0x4181);
  img.slot(0, 11, 0x2004 | 0x1300);
  img.seal(0);
  img.seal(2);  // every slot 0xFFFF
  const auto d = decodeKeyImage(img.bytes);
  EXPECT_TRUE(d.fatal.empty());
  EXPECT_TRUE(d.macroErrors.empty());
  // Unsealed layers are all 0xFF and decode as absent rather than fatal.
  ASSERT_TRUE(d.layers[0] && d.layers[2]);
  EXPECT_FALSE(d.layers[1]);
  EXPECT_FALSE(d.layers[3]);
  EXPECT_EQ(d.layers[0]->keys[0].code, 0x4181);
  // 0x2004 | 0x1300 gives 0x3304, stored little-endian and read back whole.
  EXPECT_EQ(d.layers[0]->keys[11].code, 0x3304);
  EXPECT_EQ(d.layers[0]->keys[5].code, 0xFFFF);
  EXPECT_EQ(d.layers[2]->keys[0].code, 0xFFFF);
}

// The three macro kinds, each at the first macro position of layer 1 (offset 1056).
TEST(KeyLayers, DecodesMacroBlocksOfEachKind) {
  struct Case {
    const char* name;
    uint16_t slot;
    uint8_t playCount;
    uint16_t length;
    uint16_t end;
    MacroRepeat repeat;
  } cases[] = {
      {"played 5 times", 0x8420, 5, 10, 0x7009, MacroRepeat::Count},
      {"while held", 0x8421, 0, 10, 0x6809, MacroRepeat::WhileHeld},
      {"toggle", 0x8420, 0, 11, 0x7009, MacroRepeat::Toggle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyImage img;
    // Offset 1056 is the first byte after layer 1's 32 bytes of slots and seal; the slot's low
    // bits, 0x420, address it.
    img.macro(1056, c.playCount, c.length, {0x2004, 0xC007, 0x0004}, c.end);
    img.slot(1, 3, c.slot);
    img.seal(1);
    const auto d = decodeKeyImage(img.bytes);
    ASSERT_TRUE(d.fatal.empty());
    EXPECT_TRUE(d.macroErrors.empty()) << d.macroErrors.front();
    const KeyFunction& k = d.layers[1]->keys[3];
    ASSERT_TRUE(k.macro);
    EXPECT_EQ(k.macro->address, 1056);
    EXPECT_EQ(k.macro->repeat, c.repeat);
    EXPECT_EQ(k.macro->playCount, c.playCount);
    EXPECT_EQ(k.macro->steps, (std::vector<uint16_t>{0x2004, 0xC007, 0x0004}));
  }
}

TEST(KeyLayers, EmptyMacroAndBackToBackBlocks) {
  KeyImage img;
  img.macro(32, 1, 4, {}, 0x7003);           // 20 bytes
  // Starts at 32 + 20 = 52, and this block takes 16 + 2 + 2 + 2 = 22 bytes.
  img.macro(52, 0, 6, {0x4181}, 0x6805);     // next block right after
  img.slot(0, 0, 0x8000 | 32);
  // Bit 0 of the reference marks while-held, which decodes to WhileHeld.
  img.slot(0, 1, 0x8001 | 52);
  img.seal(0);
  const auto d = decodeKeyImage(img.bytes);
  ASSERT_TRUE(d.macroErrors.empty()) << d.macroErrors.front();
  EXPECT_EQ(d.layers[0]->keys[0].macro->steps.size(), 0u);
  EXPECT_EQ(d.layers[0]->keys[1].macro->steps, std::vector<uint16_t>{0x4181});
  EXPECT_EQ(d.layers[0]->keys[1].macro->repeat, MacroRepeat::WhileHeld);
}

TEST(KeyLayers, WrongLayerNumberOrChecksumIsFatal) {
  KeyImage wrongNumber;
  wrongNumber.seal(1);
  wrongNumber.bytes[1024 + 30] = 2;  // checksum no longer matters: the number is checked first
  EXPECT_EQ(decodeKeyImage(wrongNumber.bytes).fatal.size(), 1u);

  KeyImage wrongSum;
  wrongSum.slot(3, 0, 0x4182);
  wrongSum.seal(3);
  // Flipping one bit of the stored checksum leaves everything else intact.
  wrongSum.bytes[3 * 1024 + 31] ^= 1;
  const auto d = decodeKeyImage(wrongSum.bytes);
  ASSERT_EQ(d.fatal.size(), 1u);
  EXPECT_NE(d.fatal[0].find("key layer 3: checksum"), std::string::npos) << d.fatal[0];
  EXPECT_FALSE(d.layers[3]);

  // An image one byte short of 4096 is fatal as a whole.
  EXPECT_EQ(decodeKeyImage(std::vector<uint8_t>(4095, 0xFF)).fatal.size(), 1u);
}

// A reference that does not lead to a well-formed block of its own layer loads, runs
// nothing, and is reported.
TEST(KeyLayers, ReportsBrokenMacroReferences) {
  struct Case {
    const char* name;
    uint16_t slot;
    void (*build)(KeyImage&);
  } cases[] = {
      {"plain 0x8000 (points at the key slots)", 0x8000, [](KeyImage&) {}},
      {"into another layer", 0x8000 | 1056,
       [](KeyImage& i) { i.macro(1056, 1, 4, {}, 0x7003); }},
      {"no tag", 0x8000 | 32, [](KeyImage& i) { i.macro(32, 1, 4, {}, 0x7003), i.bytes[32] = 0x00; }},
      {"end step count wrong", 0x8000 | 32, [](KeyImage& i) { i.macro(32, 1, 6, {0x0004}, 0x7003); }},
      {"while-held slot, count end step", 0x8001 | 32, [](KeyImage& i) { i.macro(32, 0, 4, {}, 0x7003); }},
      {"no closing 0x0000", 0x8000 | 32,
       [](KeyImage& i) { i.macro(32, 1, 4, {}, 0x7003), i.word(50, 0xFFFF); }},
      {"runs past the layer", 0x8000 | 1000, [](KeyImage& i) { i.bytes[1000] = 0x5A; }},
      {"filler not 0xFF", 0x8000 | 32, [](KeyImage& i) { i.macro(32, 1, 4, {}, 0x7003), i.bytes[40] = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyImage img;
    c.build(img);
    img.slot(0, 2, c.slot);
    img.seal(0);
    // Only layer 0 is sealed, so each case's single macro error must come from key 2.
    const auto d = decodeKeyImage(img.bytes);
    EXPECT_TRUE(d.fatal.empty());
    ASSERT_EQ(d.macroErrors.size(), 1u);
    EXPECT_NE(d.macroErrors[0].find("key layer 0 key 2"), std::string::npos) << d.macroErrors[0];
    ASSERT_TRUE(d.layers[0]);
    // The broken key loads with no macro attached.
    EXPECT_FALSE(d.layers[0]->keys[2].macro);
  }
}

}  // namespace
}  // namespace hidsim::mouse_game
