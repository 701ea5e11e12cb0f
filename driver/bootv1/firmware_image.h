// The firmware image file, read once and checked before anything is sent for it: before a
// device is told to restart into its boot loader, and by the loader before it writes. A regular
// file (links followed), at least as long as the application identity it carries, and no longer
// than the largest application area of the loader families; each family's own area is checked
// once the loader has said which family it is. The bytes read are the bytes written: a file
// replaced meanwhile changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/result.h"
#include "driver/model_match.h"

namespace tovi::driver::bootv1 {

inline constexpr std::size_t kLargestAppSize = 0xB000;

// The image's content, or why the file cannot be an image.
Result<std::vector<std::uint8_t>> readImageFile(const std::filesystem::path& path);

// Whether some loader family may take an image of this many bytes.
bool usableImageSize(std::size_t size);

// The identities the image's application will report once it is flashed, as each loader
// family reads them from its flash (the chips' little-endian FWID and the silent family's
// big-endian one at 0x0010; the 0x96 family's block at 0x6FF0 when the image reaches it).
// Which family will flash it is not known before the device is in its loader, so every
// reading is offered; a foreign image gives none that its model's list row accepts.
std::vector<FirmwareIdentity> imageIdentities(std::span<const std::uint8_t> image);

}  // namespace tovi::driver::bootv1
