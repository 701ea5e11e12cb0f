#include "platform/ico.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace tovi::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint32_t v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// An icon file holding these images (each the bytes of a PNG or of a bitmap).
Bytes icoOf(const std::vector<Bytes>& images) {
    Bytes out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<std::uint32_t>(images.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const Bytes& image : images) {
        out.insert(out.end(), {0, 0, 0, 0});
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<std::uint32_t>(image.size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(image.size());
    }
    for (const Bytes& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

// A bitmap's header, then its palette, colour rows and mask rows as given (bottom row first).
Bytes bitmap(std::int32_t width, std::int32_t height, std::uint32_t bits, const Bytes& rest, std::uint32_t used = 0) {
    Bytes b;
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(width));
    put32(b, static_cast<std::uint32_t>(height * 2));
    put16(b, 1);
    put16(b, bits);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, used);
    put32(b, 0);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

Bytes pixelsOf(const RgbaImage& image) { return image.pixels; }

TEST(Ico, BitmapsOfEveryDepthBecomeStraightAlphaRgbaRowsFromTheTop) {
    struct Case {
        const char* name;
        Bytes image;
        std::uint32_t width, height;
        Bytes rgba;
    } cases[] = {
        // 32 bits, BGRA, bottom row first; the mask is ignored where the alpha says something.
        {"32-bit with alpha",
         bitmap(2, 2, 32, {/*bottom*/ 1, 2, 3, 255, 4, 5, 6, 0, /*top*/ 7, 8, 9, 128, 10, 11, 12, 255,
                           /*mask*/ 0xC0, 0, 0, 0, 0xC0, 0, 0, 0}),
         2, 2, {9, 8, 7, 128, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 0}},
        // 32 bits whose alpha is all zero: the mask decides.
        {"32-bit without alpha", bitmap(2, 1, 32, {1, 2, 3, 0, 4, 5, 6, 0, /*mask*/ 0x40, 0, 0, 0}), 2, 1,
         {3, 2, 1, 255, 6, 5, 4, 0}},
        // 32 bits with no mask at all.
        {"32-bit without mask", bitmap(1, 1, 32, {1, 2, 3, 77}), 1, 1, {3, 2, 1, 77}},
        // 24 bits: rows padded to four bytes; the mask's set bit is a transparent pixel.
        {"24-bit", bitmap(1, 2, 24, {1, 2, 3, 0, 4, 5, 6, 0, /*mask*/ 0x80, 0, 0, 0, 0, 0, 0, 0}), 1, 2,
         {6, 5, 4, 255, 3, 2, 1, 0}},
        // 8 bits with a palette of two colours.
        {"8-bit", bitmap(2, 1, 8, {10, 20, 30, 0, 40, 50, 60, 0, /*rows*/ 1, 0, 0, 0, /*mask*/ 0, 0, 0, 0}, 2), 2, 1,
         {60, 50, 40, 255, 30, 20, 10, 255}},
        // 4 and 1 bits: the high bits are the left pixels.
        {"4-bit", bitmap(2, 1, 4, {10, 20, 30, 0, 40, 50, 60, 0, /*rows*/ 0x10, 0, 0, 0, /*mask*/ 0, 0, 0, 0}, 2), 2, 1,
         {60, 50, 40, 255, 30, 20, 10, 255}},
        {"1-bit", bitmap(3, 1, 1, {0, 0, 0, 0, 255, 255, 255, 0, /*rows*/ 0xA0, 0, 0, 0, /*mask*/ 0x20, 0, 0, 0}), 3, 1,
         {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 0}},
    };
    for (const Case& c : cases) {
        auto images = decodeIco(icoOf({c.image}));
        ASSERT_TRUE(images.ok()) << c.name << ": " << images.error();
        ASSERT_EQ(images->size(), 1u) << c.name;
        EXPECT_EQ(images->front().width, c.width) << c.name;
        EXPECT_EQ(images->front().height, c.height) << c.name;
        EXPECT_EQ(pixelsOf(images->front()), c.rgba) << c.name;
    }
}

TEST(Ico, APngImageIsDecodedAsPng) {
    RgbaImage red{1, 1, {255, 0, 0, 200}};
    auto png = encodePng(red);
    ASSERT_TRUE(png.ok());
    auto images = decodeIco(icoOf({png.value(), bitmap(1, 1, 32, {1, 2, 3, 4})}));
    ASSERT_TRUE(images.ok()) << images.error();
    ASSERT_EQ(images->size(), 2u);
    EXPECT_EQ(pixelsOf(images->at(0)), (Bytes{255, 0, 0, 200}));
    EXPECT_EQ(pixelsOf(images->at(1)), (Bytes{3, 2, 1, 4}));
}

TEST(Ico, WhatCannotBeReadIsLeftOutOrRefused) {
    const Bytes good = bitmap(1, 1, 32, {1, 2, 3, 4});
    // Images that are left out, beside a good one.
    const std::vector<Bytes> unreadable = {
        bitmap(300, 300, 32, {}),                   // larger than an icon can be
        bitmap(2, 2, 32, {1, 2, 3}),                // rows cut short
        bitmap(1, 1, 16, {0, 0, 0, 0}),             // a depth icons do not use
        bitmap(1, 1, 8, {1, 0, 0, 0, 0, 0, 0, 0}, 1),   // an index past the palette
        bitmap(-1, 1, 32, {1, 2, 3, 4}),
        Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0},   // a broken PNG
        Bytes{1, 2, 3},
    };
    for (const Bytes& bad : unreadable) {
        auto images = decodeIco(icoOf({bad, good}));
        ASSERT_TRUE(images.ok()) << images.error();
        EXPECT_EQ(images->size(), 1u);
    }
    // An entry that points past the end of the file.
    Bytes pastTheEnd = icoOf({good});
    pastTheEnd.resize(pastTheEnd.size() - 1);
    EXPECT_EQ(decodeIco(pastTheEnd).error(), "ico: no image can be read");
    EXPECT_EQ(decodeIco(icoOf({unreadable[0]})).error(), "ico: no image can be read");
    // Not an icon file at all.
    EXPECT_EQ(decodeIco(Bytes{}).error(), "ico: not an icon file");
    EXPECT_EQ(decodeIco(Bytes{0, 0, 2, 0, 1, 0}).error(), "ico: not an icon file");   // a cursor
    EXPECT_EQ(decodeIco(Bytes{0, 0, 1, 0, 0, 0}).error(), "ico: the image list is cut short");
    EXPECT_EQ(decodeIco(Bytes{0, 0, 1, 0, 2, 0, 1}).error(), "ico: the image list is cut short");
}

TEST(Ico, TheProgramsOwnIconHoldsEverySize) {
    auto images = decodeIcoFile(std::filesystem::path(TOVI_SOURCE_DIR) / "resources/app/config/icon.ico");
    ASSERT_TRUE(images.ok()) << images.error();
    std::vector<std::uint32_t> sides;
    for (const auto& image : *images) {
        EXPECT_EQ(image.width, image.height);
        sides.push_back(image.width);
    }
    EXPECT_EQ(sides, (std::vector<std::uint32_t>{256, 128, 96, 80, 72, 64, 48, 32, 24, 16}));
    // Its corners are (all but) transparent, its middle is not.
    const RgbaImage& small = images->back();
    EXPECT_LT(small.pixels[3], 16);
    EXPECT_EQ(small.pixels[(8 * 16 + 8) * 4 + 3], 255);
    EXPECT_EQ(decodeIcoFile("/nonexistent/icon.ico").error().rfind("ico: ", 0), 0u);
}

}  // namespace
}  // namespace tovi::platform
