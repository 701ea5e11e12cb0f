// PNG images in memory through libpng: decoding any PNG into 8-bit RGBA, and encoding 8-bit
// RGBA as the smallest faithful truecolour form (RGB when nothing is transparent).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/result.h"

namespace tovi::platform {

// An 8-bit image, rows from the top, four bytes per pixel in the order red, green, blue, alpha.
// Whether the colours are premultiplied by alpha is said by whoever hands one over.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4
};

// Images with a larger side are refused before their pixels are read, so that a hostile file
// cannot make us allocate gigabytes.
inline constexpr std::uint32_t kMaxPngSide = 4096;

// Any colour type and bit depth, converted to straight-alpha 8-bit RGBA.
Result<RgbaImage> decodePng(std::span<const std::uint8_t> bytes);
Result<RgbaImage> decodePngFile(const std::filesystem::path& path);

// Straight-alpha RGBA to PNG: 8-bit truecolour (colour type 2) when every alpha is 255, else
// 8-bit truecolour with alpha (colour type 6); no palette, libpng's default compression and
// row filters, no extra chunks.
Result<std::vector<std::uint8_t>> encodePng(const RgbaImage& image);

}  // namespace tovi::platform
