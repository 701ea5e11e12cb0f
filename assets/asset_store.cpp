#include "assets/asset_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tovi::assets {

namespace {

std::string slashed(std::string_view name) {
    std::string s(name);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

std::vector<std::string> splitParts(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        parts.emplace_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

std::string osError(std::string_view op, const std::string& path, int err) {
    return std::string(op) + " " + path + ": " + std::strerror(err);
}

// Creates every missing folder of `dir` with 0755, like `mkdir -p`.
Status makeFolders(const std::filesystem::path& dir) {
    std::filesystem::path sofar;
    for (const auto& part : dir) {
        sofar /= part;
        if (::mkdir(sofar.c_str(), 0755) == 0) continue;
        const int err = errno;
        struct stat st {};
        if (err == EEXIST && ::stat(sofar.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return Status::Fail(osError("mkdir", sofar.string(), err == EEXIST ? ENOTDIR : err));
    }
    return Status::Ok();
}

Status writeWhole(const std::string& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kEntryMode);
    if (fd < 0) return Status::Fail(osError("open", path, errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return Status::Fail(osError("write", path, err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return Status::Fail(osError("close", path, errno));
    return Status::Ok();
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

Result<Bytes> readEntry(const StoredEntry& entry) {
    auto bytes = gunzipMember({entry.data, entry.dataSize});
    if (!bytes) return Error{"Read " + quoted(entry.path) + ": " + bytes.error()};
    return std::move(bytes).value();
}

AssetStore::AssetStore(std::span<const StoredEntry> entries) {
    for (const StoredEntry& entry : entries) {
        table_.emplace(std::string(entry.path), &entry);
        AssetNode* node = &root_;
        for (const std::string& part : splitParts(entry.path)) node = &node->children[part];
        node->entry = &entry;
    }
}

Result<Bytes> AssetStore::asset(std::string_view name) const {
    const auto it = table_.find(slashed(name));
    if (it == table_.end()) return Error{"Asset " + std::string(name) + " not found"};
    auto bytes = readEntry(*it->second);
    if (!bytes) return Error{"Asset " + std::string(name) + " can't read by error: " + bytes.error()};
    return std::move(bytes).value();
}

Result<AssetFingerprint> AssetStore::assetFingerprint(std::string_view name) const {
    const auto it = table_.find(slashed(name));
    if (it == table_.end()) return Error{"Asset " + std::string(name) + " not found"};
    const StoredEntry& entry = *it->second;
    // A gzip member ends with the CRC-32 and the size modulo 2^32 of its content, little-endian.
    constexpr std::size_t kHeader = 10;
    constexpr std::size_t kTrailer = 8;
    if (entry.dataSize < kHeader + kTrailer || entry.size < 0)
        return Error{"Asset " + std::string(name) + " can't read by error: truncated gzip member"};
    const std::uint8_t* t = entry.data + entry.dataSize - kTrailer;
    const auto le32 = [](const std::uint8_t* b) {
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    };
    if (le32(t + 4) != static_cast<std::uint32_t>(entry.size))
        return Error{"Asset " + std::string(name) + " can't read by error: size mismatch"};
    return AssetFingerprint{static_cast<std::uint64_t>(entry.size), le32(t)};
}

Result<AssetFileInfo> AssetStore::assetInfo(std::string_view name) const {
    const auto it = table_.find(slashed(name));
    if (it == table_.end()) return Error{"AssetInfo " + std::string(name) + " not found"};
    const StoredEntry& entry = *it->second;
    // The information comes with the bytes, so an entry that does not decompress has none.
    if (auto bytes = readEntry(entry); !bytes) {
        return Error{"AssetInfo " + std::string(name) + " can't read by error: " + bytes.error()};
    }
    AssetFileInfo info;
    info.Name = std::string(entry.path);
    info.Size = entry.size;
    info.Mode = kEntryMode;
    info.ModTime = std::chrono::system_clock::time_point(std::chrono::seconds(entry.modTime));
    return info;
}

Result<std::vector<std::string>> AssetStore::assetDir(std::string_view name) const {
    const AssetNode* node = &root_;
    if (!name.empty()) {
        for (const std::string& part : splitParts(slashed(name))) {
            const auto it = node->children.find(part);
            if (it == node->children.end()) return Error{"Asset " + std::string(name) + " not found"};
            node = &it->second;
        }
    }
    if (node->entry != nullptr) return Error{"Asset " + std::string(name) + " not found"};
    std::vector<std::string> names;
    names.reserve(node->children.size());
    for (const auto& [child, _] : node->children) names.push_back(child);
    return names;
}

Status AssetStore::restoreAsset(std::string_view target, std::string_view name) const {
    auto bytes = asset(name);
    if (!bytes) return bytes.status();
    auto info = assetInfo(name);
    if (!info) return info.status();

    std::filesystem::path path(target);
    for (const std::string& part : splitParts(slashed(name))) {
        if (!part.empty()) path /= part;
    }
    path = path.lexically_normal();
    if (Status made = makeFolders(path.parent_path()); !made) return made;
    if (Status written = writeWhole(path.string(), bytes.value()); !written) return written;

    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             info->ModTime.time_since_epoch()).count();
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        return Status::Fail(osError("chtimes", path.string(), errno));
    }
    return Status::Ok();
}

Status AssetStore::restoreAssets(std::string_view target, std::string_view name) const {
    auto children = assetDir(name);
    if (!children) return restoreAsset(target, name);
    for (const std::string& child : children.value()) {
        const std::string childName = name.empty() ? child : std::string(name) + "/" + child;
        if (Status st = restoreAssets(target, childName); !st) return st;
    }
    return Status::Ok();
}

}  // namespace tovi::assets
