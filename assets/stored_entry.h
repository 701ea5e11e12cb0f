// One file as the packer stores it in the program: a gzip member plus its constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tovi::assets {

struct StoredEntry {
    std::string_view path;        // "/"-separated, no leading "/"
    const std::uint8_t* data;     // one gzip member
    std::size_t dataSize;
    std::int64_t size;            // uncompressed bytes
    std::int64_t modTime;         // seconds since 1970-01-01 UTC
};

inline constexpr std::uint32_t kEntryMode = 0666;

// The table the packer generated; defined by the generated source the program links.
std::span<const StoredEntry> storedEntries();

}  // namespace tovi::assets
