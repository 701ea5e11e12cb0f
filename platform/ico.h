// Windows icon files (.ico): every image they hold, as 8-bit straight-alpha RGBA. Images are
// PNG or device-independent bitmaps (1, 4, 8, 24 or 32 bits per pixel, with the 1-bit mask
// that makes pixels transparent where the colours carry no alpha).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/result.h"
#include "platform/png.h"

namespace tovi::platform {

// An icon's side is at most this many pixels.
inline constexpr std::uint32_t kMaxIconSide = 256;

// The images in the order the file lists them; an image that cannot be read is left out. An
// error when the bytes are not an icon file or hold no readable image.
Result<std::vector<RgbaImage>> decodeIco(std::span<const std::uint8_t> bytes);
Result<std::vector<RgbaImage>> decodeIcoFile(const std::filesystem::path& path);

}  // namespace tovi::platform
