// Any bytes as the receiver chip's saved block kept on disk: they decode to one whole record,
// which encodes back to exactly those bytes, or to "damaged"; nothing else, and no crash or
// read out of bounds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "driver/bootv1/saved_block_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto record = tovi::driver::saved_block::decodeRecord(bytes);
    if (!record) {
        if (record.error() != "damaged") std::abort();
        return 0;
    }
    if (record->block.size() != tovi::driver::saved_block::kBlockSize) std::abort();
    if (tovi::driver::saved_block::encodeRecord(*record) != bytes) std::abort();
    return 0;
}
