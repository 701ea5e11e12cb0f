#include "driver/bootv1/saved_block_record.h"

#include <zlib.h>

namespace tovi::driver::saved_block {

namespace {

constexpr std::size_t kLengthAt = kMark.size();
constexpr std::size_t kIdentityAt = kLengthAt + 2;

void putLE(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t getLE(std::string_view in, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)])) << (8 * i);
    }
    return v;
}

}  // namespace

std::uint32_t crc32Of(std::string_view bytes) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // zlib takes at most UINT_MAX bytes a call; records are far smaller, names are short.
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    return static_cast<std::uint32_t>(crc);
}

std::string encodeRecord(const Record& record) {
    if (record.block.size() != kBlockSize || record.identity.size() > kMaxIdentity) return {};
    std::string out(kMark);
    putLE(out, static_cast<std::uint32_t>(record.identity.size()), 2);
    out += record.identity;
    out.append(reinterpret_cast<const char*>(record.block.data()), record.block.size());
    putLE(out, crc32Of(out), 4);
    return out;
}

Result<Record> decodeRecord(std::string_view bytes) {
    const Error damaged{"damaged"};
    if (bytes.size() < kIdentityAt || bytes.substr(0, kMark.size()) != kMark) return damaged;
    const std::size_t n = getLE(bytes, kLengthAt, 2);
    if (n > kMaxIdentity || bytes.size() != kIdentityAt + n + kBlockSize + 4) return damaged;
    const std::size_t sumAt = bytes.size() - 4;
    if (getLE(bytes, sumAt, 4) != crc32Of(bytes.substr(0, sumAt))) return damaged;
    Record r;
    r.identity = std::string(bytes.substr(kIdentityAt, n));
    const auto block = bytes.substr(kIdentityAt + n, kBlockSize);
    r.block.assign(block.begin(), block.end());
    return r;
}

}  // namespace tovi::driver::saved_block
