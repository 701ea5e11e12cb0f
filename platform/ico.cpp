#include "platform/ico.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "common/file_io.h"

namespace tovi::platform {

namespace {

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

constexpr std::size_t kDirSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kInfoHeaderSize = 40;   // BITMAPINFOHEADER
constexpr std::uint32_t kRgb = 0;             // BI_RGB: no compression
constexpr std::uint32_t kBitFields = 3;       // BI_BITFIELDS: 32-bit pixels with masks (read as BGRA)

std::size_t rowBytes(std::uint32_t width, std::uint32_t bits) { return (width * bits + 31) / 32 * 4; }

// A device-independent bitmap: its header, the palette, the colour rows and then the mask
// rows, both from the bottom up.
std::optional<RgbaImage> decodeBitmap(std::span<const std::uint8_t> b) {
    if (b.size() < kInfoHeaderSize || u32(b, 0) < kInfoHeaderSize) return std::nullopt;
    const auto width = static_cast<std::int32_t>(u32(b, 4));
    const auto doubled = static_cast<std::int32_t>(u32(b, 8));
    const std::uint32_t bits = u16(b, 14);
    const std::uint32_t compression = u32(b, 16);
    const std::uint32_t used = u32(b, 32);
    if (width <= 0 || doubled <= 0 || doubled % 2 != 0) return std::nullopt;
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(doubled / 2);
    if (w > kMaxIconSide || h > kMaxIconSide) return std::nullopt;
    if (!(compression == kRgb || (compression == kBitFields && bits == 32))) return std::nullopt;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;

    std::size_t at = u32(b, 0);
    if (compression == kBitFields && u32(b, 0) == kInfoHeaderSize) at += 12;   // the three masks
    const std::size_t colours = bits <= 8 ? (used != 0 && used <= (1u << bits) ? used : (1u << bits)) : 0;
    const std::size_t palette = at;
    at += colours * 4;
    const std::size_t colourRows = at;
    const std::size_t colourStride = rowBytes(w, bits);
    const std::size_t maskRows = colourRows + colourStride * h;
    const std::size_t maskStride = rowBytes(w, 1);
    if (maskRows > b.size()) return std::nullopt;
    // Some 32-bit icons leave the mask out: their alpha says everything.
    const bool hasMask = maskRows + maskStride * h <= b.size();
    if (!hasMask && bits != 32) return std::nullopt;

    RgbaImage image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    bool anyAlpha = false;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::size_t row = colourRows + colourStride * (h - 1 - y);
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = &image.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
            if (bits >= 24) {
                const std::size_t p = row + x * (bits / 8);
                px[0] = b[p + 2];
                px[1] = b[p + 1];
                px[2] = b[p];
                px[3] = bits == 32 ? b[p + 3] : 255;
                anyAlpha |= bits == 32 && b[p + 3] != 0;
            } else {
                const std::size_t bit = static_cast<std::size_t>(x) * bits;
                const unsigned index = (b[row + bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (index >= colours) return std::nullopt;
                const std::size_t c = palette + index * 4;
                px[0] = b[c + 2];
                px[1] = b[c + 1];
                px[2] = b[c];
                px[3] = 255;
            }
        }
    }
    // Colours without alpha (or 32-bit ones whose alpha is all zero): the mask's set bits are
    // the transparent pixels.
    if (hasMask && !anyAlpha) {
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::size_t row = maskRows + maskStride * (h - 1 - y);
            for (std::uint32_t x = 0; x < w; ++x) {
                const bool clear = (b[row + x / 8] >> (7 - x % 8)) & 1;
                image.pixels[(static_cast<std::size_t>(y) * w + x) * 4 + 3] = clear ? 0 : 255;
            }
        }
    }
    return image;
}

}  // namespace

Result<std::vector<RgbaImage>> decodeIco(std::span<const std::uint8_t> b) {
    if (b.size() < kDirSize || u16(b, 0) != 0 || u16(b, 2) != 1) return Error{"ico: not an icon file"};
    const std::size_t count = u16(b, 4);
    if (count == 0 || b.size() < kDirSize + count * kEntrySize) return Error{"ico: the image list is cut short"};
    std::vector<RgbaImage> images;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = kDirSize + i * kEntrySize;
        const std::uint32_t size = u32(b, entry + 8);
        const std::uint32_t offset = u32(b, entry + 12);
        if (offset > b.size() || size > b.size() - offset) continue;
        const auto data = b.subspan(offset, size);
        static constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        if (data.size() >= sizeof kPngSignature && std::equal(std::begin(kPngSignature), std::end(kPngSignature), data.begin())) {
            auto png = decodePng(data);
            if (png && png->width <= kMaxIconSide && png->height <= kMaxIconSide) images.push_back(std::move(png).value());
        } else if (auto bitmap = decodeBitmap(data)) {
            images.push_back(std::move(*bitmap));
        }
    }
    if (images.empty()) return Error{"ico: no image can be read"};
    return images;
}

Result<std::vector<RgbaImage>> decodeIcoFile(const std::filesystem::path& path) {
    // Ten images of every size up to 256 pixels take well under this.
    constexpr std::size_t kMaxIcoFile = 8u << 20;
    auto text = readFile(path, kMaxIcoFile);
    if (!text) return Error{"ico: " + text.error()};
    const auto& s = text.value();
    return decodeIco(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

}  // namespace tovi::platform
