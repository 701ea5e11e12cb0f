// The firmware image file, checked before anything is sent for it: before a device is told to
// restart into its boot loader, and again by the loader before it writes. A regular file
// (links followed), at least as long as the application identity it carries, and no longer
// than the largest application area of the loader families; each family's own area is
// checked once the loader has said which family it is.
#pragma once

#include <cstddef>
#include <filesystem>

#include "common/result.h"

namespace tovi::driver::bootv1 {

inline constexpr std::size_t kLargestAppSize = 0xB000;

// The image's size, or why the file cannot be an image.
Result<std::size_t> checkImageFile(const std::filesystem::path& path);

}  // namespace tovi::driver::bootv1
