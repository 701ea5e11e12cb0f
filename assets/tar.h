// The shell's archives in the store: plain ustar, regular files only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "assets/gzip.h"
#include "common/result.h"

namespace tovi::assets {

struct TarFile {
    std::string name;   // relative, "/"-separated
    Bytes data;
    std::uint32_t mode = 0644;
    std::int64_t modTime = 0;
};

Result<Bytes> writeTar(const std::vector<TarFile>& files);

// Refuses names that are absolute or climb out with "..", and anything but regular files
// and folders.
Result<std::vector<TarFile>> readTar(std::span<const std::uint8_t> archive);

}  // namespace tovi::assets
