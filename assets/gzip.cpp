/*
 * Wraps zlib to produce and read exactly one gzip member per stored file. The compressor runs in a
 * single call into a buffer sized to the worst case, using a header with no name or time. The
 * decompressor checks the gzip magic bytes itself first. It then inflates into an output that
 * grows in fixed chunks, and maps zlib's failure messages to a few fixed error texts.
 */
#include "assets/gzip.h"

#include <cstring>

#include <zlib.h>

namespace tovi::assets {

namespace {
// In zlib, adding 16 to the 15 window bits selects the gzip wrapper instead of the zlib one.
constexpr int kGzipWindow = 15 + 16;  // gzip wrapper only
constexpr std::size_t kChunk = 64 * 1024;
}  // namespace

Result<Bytes> gzipMember(std::span<const std::uint8_t> data) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindow, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        return Error{"gzip: cannot start compressor"};
    }
    // With the header fields left zero, the member carries no file name and no time.
    gz_header header{};  // no name, time 0
    header.os = 3;
    deflateSetHeader(&zs, &header);
    // The buffer is sized from deflateBound plus a margin, so a single Z_FINISH call can finish.
    // If it does not, the result is not Z_STREAM_END and an error is returned.
    Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    // total_out is read before deflateEnd releases the stream.
    const std::size_t written = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return Error{"gzip: compression failed"};
    out.resize(written);
    return out;
}

Result<Bytes> gunzipMember(std::span<const std::uint8_t> member) {
    // These checks are the gzip magic bytes and method 8 (deflate). Input shorter than a 10-byte
    // header reports an early end.
    if (member.size() < 10 || member[0] != 0x1f || member[1] != 0x8b || member[2] != 8) {
        return Error{member.size() < 10 ? "unexpected EOF" : "gzip: invalid header"};
    }
    z_stream zs{};
    if (inflateInit2(&zs, kGzipWindow) != Z_OK) return Error{"gzip: cannot start decompressor"};
    zs.next_in = const_cast<Bytef*>(member.data());
    zs.avail_in = static_cast<uInt>(member.size());
    Bytes out;
    int rc = Z_OK;
    // Each round gives inflate 64 KiB more room. A Z_BUF_ERROR with input left only means the
    // output was full, so the loop retries.
    while (rc == Z_OK) {
        const std::size_t had = out.size();
        out.resize(had + kChunk);
        zs.next_out = out.data() + had;
        zs.avail_out = static_cast<uInt>(kChunk);
        rc = inflate(&zs, Z_NO_FLUSH);
        // Shrink back to the bytes inflate actually produced in this round.
        out.resize(had + kChunk - zs.avail_out);
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input ended early
        if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    // The message is copied before inflateEnd, which frees the stream.
    const std::string why = zs.msg ? zs.msg : "";
    inflateEnd(&zs);
    if (rc == Z_STREAM_END) return out;
    if (rc == Z_DATA_ERROR) {
        if (why.find("check") != std::string::npos) return Error{"gzip: invalid checksum"};
        if (why.find("header") != std::string::npos) return Error{"gzip: invalid header"};
        return Error{"flate: corrupt input"};
    }
    // Any other outcome, such as input that ended before the trailer, counts as an early end.
    return Error{"unexpected EOF"};
}

}  // namespace tovi::assets
