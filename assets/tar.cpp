/*
 * Writes and reads plain ustar archives of regular files. Each file becomes one 512-byte header
 * with octal number fields and a checksum, followed by its data padded to whole blocks. Two zero
 * blocks close the archive. The writer refuses names that do not fit the name field or that could
 * escape the extraction folder. The reader checks every header's checksum, joins the ustar prefix
 * to the name, skips folder entries and rejects other entry types or unsafe names.
 */
#include "assets/tar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace tovi::assets {

namespace {

constexpr std::size_t kBlock = 512;

// Writes width-1 zero-padded octal digits and a closing NUL: width 8 with value 0644 gives
// "0000644" and NUL.
void putOctal(std::uint8_t* field, std::size_t width, std::uint64_t value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1),
                  static_cast<unsigned long long>(value));
    std::memcpy(field, buf, width - 1);
    field[width - 1] = 0;
}

// Accepts leading blanks, then octal digits, then only NULs or blanks. An all-NUL field reads as
// 0.
Result<std::uint64_t> getOctal(const std::uint8_t* field, std::size_t width) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
    for (; i < width; ++i) {
        if (field[i] != 0 && field[i] != ' ') return Error{"tar: bad number field"};
    }
    return value;
}

unsigned checksum(const std::uint8_t* header) {
    unsigned sum = 0;
    // As ustar requires, the checksum field itself counts as eight blanks, so the sum is the same
    // before and after the field is filled.
    for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return sum;
}

// Rejects empty names, absolute names and any ".." part. So "a/../b" fails while "a..b" passes.
bool safeName(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    std::size_t start = 0;
    // The loop runs with start up to name.size(), so the last part is checked too, even when it is
    // empty.
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        if (name.substr(start, slash - start) == "..") return false;
        start = slash + 1;
    }
    return true;
}

}  // namespace

Result<Bytes> writeTar(const std::vector<TarFile>& files) {
    Bytes out;
    for (const TarFile& f : files) {
        // The name field is 100 bytes, so at most 99 leaves room for its NUL.
        if (f.name.size() > 99 || !safeName(f.name)) return Error{"tar: name not storable: " + f.name};
        std::uint8_t header[kBlock] = {};
        std::memcpy(header, f.name.data(), f.name.size());
        putOctal(header + 100, 8, f.mode & 07777);
        putOctal(header + 108, 8, 0);
        putOctal(header + 116, 8, 0);
        putOctal(header + 124, 12, f.data.size());
        // Negative modification times are stored as 0, since the field is unsigned.
        putOctal(header + 136, 12, static_cast<std::uint64_t>(std::max<std::int64_t>(f.modTime, 0)));
        // Type '0' marks a regular file.
        header[156] = '0';
        // The ustar magic, its NUL and the version "00" mark the header as ustar.
        std::memcpy(header + 257, "ustar", 6);
        std::memcpy(header + 263, "00", 2);
        char sum[8];
        // The checksum is computed while its field is still blank. It is then written as six octal
        // digits, a NUL and a blank.
        std::snprintf(sum, sizeof sum, "%06o", checksum(header));
        std::memcpy(header + 148, sum, 7);
        header[155] = ' ';
        out.insert(out.end(), header, header + kBlock);
        out.insert(out.end(), f.data.begin(), f.data.end());
        // Pads the data to a whole block: 700 bytes get 324 zeros, making 1024.
        out.resize(out.size() + (kBlock - f.data.size() % kBlock) % kBlock, 0);
    }
    // Two zero blocks mark the end of the archive.
    out.resize(out.size() + 2 * kBlock, 0);
    return out;
}

Result<std::vector<TarFile>> readTar(std::span<const std::uint8_t> archive) {
    std::vector<TarFile> files;
    std::size_t pos = 0;
    while (pos + kBlock <= archive.size()) {
        const std::uint8_t* header = archive.data() + pos;
        // The first all-zero header block ends the archive, and whatever follows it is ignored.
        if (std::all_of(header, header + kBlock, [](std::uint8_t b) { return b == 0; })) return files;
        auto stored = getOctal(header + 148, 8);
        if (!stored || stored.value() != checksum(header)) return Error{"tar: bad header checksum"};
        auto size = getOctal(header + 124, 12);
        auto mode = getOctal(header + 100, 8);
        auto mtime = getOctal(header + 136, 12);
        if (!size || !mode || !mtime) return Error{"tar: bad header"};
        std::string name(reinterpret_cast<const char*>(header), strnlen(reinterpret_cast<const char*>(header), 100));
        // A ustar prefix field, when set, goes before the name with a "/" between them.
        if (std::memcmp(header + 257, "ustar", 5) == 0 && header[345] != 0) {
            name = std::string(reinterpret_cast<const char*>(header + 345),
                               strnlen(reinterpret_cast<const char*>(header + 345), 155)) + "/" + name;
        }
        const char type = static_cast<char>(header[156]);
        pos += kBlock;
        // The data must fit in what remains of the archive. Only its padding may be missing.
        if (size.value() > archive.size() - pos) return Error{"tar: truncated archive"};
        if (type == '5') {
            // A folder entry is skipped together with any data blocks it claims.
            pos += (size.value() + kBlock - 1) / kBlock * kBlock;
            continue;
        }
        // Both '0' and NUL mark a regular file. Links and every other type are refused.
        if (type != '0' && type != 0) return Error{"tar: unsupported entry " + name};
        if (!safeName(name)) return Error{"tar: unsafe name " + name};
        TarFile f;
        f.name = name;
        f.data.assign(archive.begin() + static_cast<std::ptrdiff_t>(pos),
                      archive.begin() + static_cast<std::ptrdiff_t>(pos + size.value()));
        f.mode = static_cast<std::uint32_t>(mode.value());
        f.modTime = static_cast<std::int64_t>(mtime.value());
        files.push_back(std::move(f));
        pos += (size.value() + kBlock - 1) / kBlock * kBlock;
    }
    // Running out of whole blocks before a zero block means the archive was cut short.
    return Error{"tar: truncated archive"};
}

}  // namespace tovi::assets
