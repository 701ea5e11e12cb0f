// The file form of a receiver chip's saved block kept on disk while the chip is flashed: what
// proves it whole and whose it is travel with it, so that a damaged copy, or another device's,
// is never written into a chip.
//
// Layout (little-endian):
//   0   8 bytes  "TOVISBK1" (what the file is, and this layout)
//   8   2 bytes  n, the length of the identity (at most kMaxIdentity)
//   10  n bytes  the identity: the loader's USB serial number (UTF-8), as enumerated
//   ..  256      the block
//   ..  4 bytes  CRC-32 (zlib's) of every byte before it
// Nothing else: a file of any other length is damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tovi::driver::saved_block {

inline constexpr std::size_t kBlockSize = 256;
inline constexpr std::size_t kMaxIdentity = 1024;
inline constexpr std::string_view kMark = "TOVISBK1";
// The longest record: what a reader of the file needs to read at most.
inline constexpr std::size_t kMaxRecordSize = kMark.size() + 2 + kMaxIdentity + kBlockSize + 4;

struct Record {
    std::string identity;
    std::vector<std::uint8_t> block;  // kBlockSize bytes
    bool operator==(const Record&) const = default;
};

// The file's bytes; empty for a record that has no file form (a block that is not kBlockSize
// bytes, an identity longer than kMaxIdentity).
std::string encodeRecord(const Record& record);
// The record the bytes hold; "damaged" when they are not exactly one whole record.
Result<Record> decodeRecord(std::string_view bytes);

// CRC-32 of the bytes (zlib's), also what names a block kept for a loader without a serial.
std::uint32_t crc32Of(std::string_view bytes);

}  // namespace tovi::driver::saved_block
