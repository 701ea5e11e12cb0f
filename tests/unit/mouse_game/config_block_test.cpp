/*
 * Checks the mouse_game config-block codec on raw 256-byte blocks. encodeConfigData writes a
 * ConfigData's snipe values, firing speed and colour tables into a block the device returned. It
 * keeps every other byte and seals the block with a checksum at 0xFE and 0x01 at 0xFF, and
 * decodeConfigData reads those fields back. The offsets below follow one layout: snipe up, snipe
 * down and firing speed at 0x02-0x04, eight DPI colours of three bytes starting at 0x14 and eight
 * bytes apart, and four lighting colours laid out the same way from 0x54.
 */
#include <gtest/gtest.h>

#include "driver/mouse_game/mouse_game_image.h"
#include "tests/unit/mouse_game/image_bytes.h"

namespace tovi::driver::mouse_game {
namespace {

using testing::image_bytes::hex;
using Bytes = std::vector<std::uint8_t>;

// A block as a device might return it: a few bytes the program does not own are set, so that
// the test sees them kept, and a stale checksum and end byte.
Bytes deviceBlock() {
    // Every byte set here outside the fields sampleConfig fills must come back unchanged after
    // encoding; the values at 0xFE and 0xFF must be overwritten by the seal.
    Bytes b(256, 0x00);
    b[0x00] = 0xA1;
    b[0x01] = 0xB2;
    b[0x17] = 0x77;  // inside DPI colour 0's entry, after its three colour bytes
    // 0xFD is the last byte the checksum covers, so this 0x0F feeds into the expected 0xB0 below.
    b[0xFD] = 0x0F;
    b[0xFE] = 0xEE;
    b[0xFF] = 0xEE;
    return b;
}

ConfigData sampleConfig() {
    ConfigData c;
    c.XdBMult = 9;  // carried by the record, never stored
    // Only the third member of each snipe triple reaches the block; the decode tests find Level
    // and DPI back at zero.
    c.SnipeDPIPlus = {3, 800, 0x11};
    c.SnipeDPISub = {1, 400, 0x22};
    c.FiringSpeed = 0x03;
    // Colours are '#' plus six hex digits in either case; index 7 lands at 0x14 + 8 * 7 = 0x4C.
    c.DPILEDs = std::vector<LEDDefine>{{0, "#AB0CEF"}, {7, "#010203"}};
    // Lighting index 3 lands at 0x54 + 8 * 3 = 0x6C; mixed-case digits are accepted and decode
    // back in lower case.
    c.LEColors = std::vector<LEDDefine>{{3, "#FFffFF"}};
    return c;
}

TEST(EncodeConfigData, WritesItsFieldsKeepsTheRestAndSeals) {
    auto block = deviceBlock();
    ASSERT_TRUE(encodeConfigData(block, sampleConfig()).ok());

    auto want = deviceBlock();
    // Only these offsets may differ from the untouched device block. 0xB0 fits a running XOR
    // seeded with 0x5C over bytes 0x00-0xFD of the result: 0xA1, 0xB2, the three fields, the nine
    // colour bytes, the kept 0x77 and 0x0F, folded with the seed, give 0xB0.
    const std::pair<std::size_t, std::uint8_t> changed[] = {
        {0x02, 0x11}, {0x03, 0x22}, {0x04, 0x03},                  // snipe up, down, firing
        {0x14, 0xAB}, {0x15, 0x0C}, {0x16, 0xEF},                  // DPI colour 0
        {0x4C, 0x01}, {0x4D, 0x02}, {0x4E, 0x03},                  // DPI colour 7
        {0x6C, 0xFF}, {0x6D, 0xFF}, {0x6E, 0xFF},                  // lighting colour 3
        {0xFE, 0xB0}, {0xFF, 0x01},                                // checksum of 0-0xFD, end
    };
    for (const auto& [at, value] : changed) want[at] = value;
    EXPECT_EQ(hex(block), hex(want));
}

TEST(EncodeConfigData, ChecksumCoversBytesZeroToFDOnly) {
    struct Case {
        std::size_t at;
        std::uint8_t value;
        std::uint8_t checksum;
    };
    // Each expected checksum fits that XOR: 0x5C ^ 0x01 = 0x5D, 0x5C ^ 0x80 = 0xDC, 0x5C ^ 0x0F =
    // 0x53. Values at 0xFE and 0xFF leave the seed alone because the encoder overwrites them.
    const Case cases[] = {
        {0x00, 0x00, 0x5C},  // all-zero block: the seed
        {0x00, 0x01, 0x5D},  // first byte counted
        {0x60, 0x80, 0xDC},  // a kept byte between the colour tables counted
        {0xFD, 0x0F, 0x53},  // last byte counted
        {0xFE, 0x42, 0x5C},  // old checksum not counted
        {0xFF, 0x42, 0x5C},  // old end byte not counted
    };
    for (const auto& c : cases) {
        // A fresh zero block per case keeps one case's seal from feeding the next case's checksum.
        Bytes block(256, 0x00);
        block[c.at] = c.value;
        ASSERT_TRUE(encodeConfigData(block, ConfigData{}).ok());
        EXPECT_EQ(hex(Bytes{block[0xFE], block[0xFF]}), hex(Bytes{c.checksum, 0x01}))
            << "byte " << c.at;
    }
}

TEST(EncodeConfigData, LaterColourEntryWithTheSameIndexWins) {
    Bytes block(256, 0x00);
    ConfigData c;
    // Entries are applied in list order, so index 2 given twice keeps the second colour at 0x14 +
    // 8 * 2 = 0x24 through 0x26.
    c.DPILEDs = std::vector<LEDDefine>{{2, "#111111"}, {2, "#222222"}};
    ASSERT_TRUE(encodeConfigData(block, c).ok());
    EXPECT_EQ(hex(Bytes(block.begin() + 0x24, block.begin() + 0x27)), "22 22 22");
}

TEST(EncodeConfigData, RefusesWithoutTouchingTheBlock) {
    // Each bad entry is appended to an otherwise valid config, so a refusal can only come from
    // that entry, and the block must still equal deviceBlock() afterwards: checks finish before
    // any byte is written.
    const auto withDPI = [](LEDDefine e) {
        auto c = sampleConfig();
        c.DPILEDs->push_back(std::move(e));
        return c;
    };
    const auto withLE = [](LEDDefine e) {
        auto c = sampleConfig();
        c.LEColors->push_back(std::move(e));
        return c;
    };
    // DPI indices run 0-7 and lighting 0-3. A colour must be exactly '#' and six hex digits, so
    // five or seven digits, a non-hex digit, a missing '#' and an empty string are all refused.
    const std::pair<const char*, ConfigData> colourCases[] = {
        {"DPI index 8", withDPI({8, "#000000"})},
        {"lighting index 4", withLE({4, "#000000"})},
        {"six characters", withDPI({1, "#ABCDE"})},
        {"eight characters", withDPI({1, "#ABCDEF0"})},
        {"not hex", withDPI({1, "#ABCDEG"})},
        {"no hash", withLE({1, "0ABCDEF"})},
        {"empty", withLE({1, ""})},
    };
    for (const auto& [what, config] : colourCases) {
        auto block = deviceBlock();
        EXPECT_FALSE(encodeConfigData(block, config).ok()) << what;
        EXPECT_EQ(hex(block), hex(deviceBlock())) << what;
    }
    // Any size but 256, empty included, is refused, and the block is left as it was.
    for (std::size_t size : {0u, 255u, 257u}) {
        Bytes block(size, 0x5A);
        EXPECT_FALSE(encodeConfigData(block, sampleConfig()).ok()) << size;
        EXPECT_EQ(hex(block), hex(Bytes(size, 0x5A))) << size;
    }
}

TEST(DecodeConfigData, ReadsSnipeFiringAndColoursInLowerCase) {
    // Level and DPI below are expected as 0 even though every other byte is 0xFF, which shows the
    // decoder does not take them from the block.
    Bytes block(256, 0xFF);
    block[2] = 0x11;
    block[3] = 0x22;
    block[4] = 0x03;
    // DPI entry i gets i, 0x0C, 0xEF at 0x14 + 8i, so each decoded colour shows its own index in
    // its first digit pair; entry 0's first byte is then replaced by 0xAB.
    for (std::size_t i = 0; i < 8; ++i) {
        block[0x14 + 8 * i] = static_cast<std::uint8_t>(i);
        block[0x15 + 8 * i] = 0x0C;
        block[0x16 + 8 * i] = 0xEF;
    }
    block[0x14] = 0xAB;
    // Lighting entry i holds 0xA0 + i, 0x00, 0x0B at 0x54 + 8i; entry 2 at 0x64 decodes to
    // "#a2000b".
    for (std::size_t i = 0; i < 4; ++i) {
        block[0x54 + 8 * i] = static_cast<std::uint8_t>(0xA0 + i);
        block[0x55 + 8 * i] = 0x00;
        block[0x56 + 8 * i] = 0x0B;
    }
    const auto config = decodeConfigData(block);
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->SnipeDPIPlus.Value, 0x11);
    EXPECT_EQ(config->SnipeDPIPlus.Level, 0);
    EXPECT_EQ(config->SnipeDPIPlus.DPI, 0);
    EXPECT_EQ(config->SnipeDPISub.Value, 0x22);
    EXPECT_EQ(config->FiringSpeed, 0x03);
    // XdBMult is never read from the block, so it stays 0.
    EXPECT_EQ(config->XdBMult, 0);
    const char* dpi[] = {"#ab0cef", "#010cef", "#020cef", "#030cef",
                         "#040cef", "#050cef", "#060cef", "#070cef"};
    // The decoder always yields full tables, eight DPI and four lighting colours, in index order
    // and in lower case.
    ASSERT_TRUE(config->DPILEDs && config->DPILEDs->size() == 8);
    for (std::uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ((*config->DPILEDs)[i], (LEDDefine{i, dpi[i]}));
    }
    const char* le[] = {"#a0000b", "#a1000b", "#a2000b", "#a3000b"};
    ASSERT_TRUE(config->LEColors && config->LEColors->size() == 4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*config->LEColors)[i], (LEDDefine{i, le[i]}));
    }
}

TEST(DecodeConfigData, TakesTheBlockWhateverItsChecksumButOnlyWhole) {
    Bytes block(256, 0x00);
    // A wrong checksum and no 0x01 end byte still decode: only the block size is checked.
    block[0xFE] = 0x12;  // wrong checksum, no end byte
    EXPECT_TRUE(decodeConfigData(block).ok());
    for (std::size_t size : {0u, 255u, 257u}) {
        EXPECT_FALSE(decodeConfigData(Bytes(size, 0x00)).ok()) << size;
    }
}

TEST(ConfigData, EncodedRecordDecodesToItsStoredFields) {
    // A round trip through a zeroed block gives back the stored fields, with "#FFffFF" normalised
    // to "#ffffff"; XdBMult from sampleConfig is not among them.
    Bytes block(256, 0x00);
    ASSERT_TRUE(encodeConfigData(block, sampleConfig()).ok());
    const auto back = decodeConfigData(block);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->SnipeDPIPlus.Value, 0x11);
    EXPECT_EQ(back->SnipeDPISub.Value, 0x22);
    EXPECT_EQ(back->FiringSpeed, 0x03);
    EXPECT_EQ((*back->DPILEDs)[0].Value, "#ab0cef");
    EXPECT_EQ((*back->DPILEDs)[7].Value, "#010203");
    EXPECT_EQ((*back->LEColors)[3].Value, "#ffffff");
}

}  // namespace
}  // namespace tovi::driver::mouse_game
