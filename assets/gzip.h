// One gzip member per stored file (header without name, time 0).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace tovi::assets {

using Bytes = std::vector<std::uint8_t>;

// Compresses at the best level; the packer's half.
Result<Bytes> gzipMember(std::span<const std::uint8_t> data);

// Decompresses one member. Errors: "gzip: invalid header", "gzip: invalid checksum",
// "flate: corrupt input", "unexpected EOF".
Result<Bytes> gunzipMember(std::span<const std::uint8_t> member);

}  // namespace tovi::assets
