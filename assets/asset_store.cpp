/*
 * Serves the packed files by path and writes them back to disk. The constructor indexes every
 * stored entry twice: in a flat table by its full path for file lookups, and in a tree of parts
 * for folder listings. Reading a file decompresses its gzip member through readEntry, while the
 * fingerprint comes from the member's trailer alone. Restoring first resolves the name to a path
 * that must stay below the target. It then opens folders through OwnFolder and writes each file
 * with writeEntry, walking the tree recursively for a whole folder.
 */
#include "assets/asset_store.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/own_files.h"

namespace tovi::assets {

namespace {

// Lookups treat "\" like "/", so "img\\a.png" finds the entry stored as "img/a.png".
std::string slashed(std::string_view name) {
    std::string s(name);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Parts are kept even when empty: "a//b/" gives "a", "", "b", "". An empty path gives one empty
// part.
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

// The path below the target folder that a name stands for: backslashes as "/", empty parts
// dropped, "." and ".." resolved.
std::filesystem::path relativeOf(std::string_view name) {
    std::filesystem::path relative;
    for (const std::string& part : splitParts(slashed(name))) {
        if (!part.empty()) relative /= part;
    }
    // Dotted parts may climb above the start: "a/../../b" normalizes to "../b", which callers
    // reject by its first part.
    return relative.lexically_normal();
}

// The restored front end is the program's own: a link, folder or pipe in a file's or a folder's
// place is replaced, never written through.
Status writeEntry(const OwnFolder& folder, const std::string& fileName, const Bytes& bytes, const AssetFileInfo& info) {
    OwnFileOptions options;
    options.mode = kEntryMode;
    // The stored modification time is passed on in whole seconds since the epoch.
    options.modified = std::chrono::duration_cast<std::chrono::seconds>(info.ModTime.time_since_epoch()).count();
    return folder.writeFile(fileName, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                            options);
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
            // Other control bytes and DEL become hex escapes, so byte 1 is shown as \x01. Bytes
            // from 0x80 up pass through unchanged, because c is unsigned.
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
    // The decompression error is prefixed with the quoted entry path.
    if (!bytes) return Error{"Read " + quoted(entry.path) + ": " + bytes.error()};
    return std::move(bytes).value();
}

// Each entry goes into table_ under its exact path, and into the tree under its "/"-parts. Any
// node that no entry ends on is a folder.
AssetStore::AssetStore(std::span<const StoredEntry> entries) {
    for (const StoredEntry& entry : entries) {
        table_.emplace(std::string(entry.path), &entry);
        AssetNode* node = &root_;
        // operator[] creates the missing folder nodes along the way.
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

// Reads the size and CRC-32 from the gzip trailer without decompressing anything.
Result<AssetFingerprint> AssetStore::assetFingerprint(std::string_view name) const {
    const auto it = table_.find(slashed(name));
    if (it == table_.end()) return Error{"Asset " + std::string(name) + " not found"};
    const StoredEntry& entry = *it->second;
    // A gzip member ends with the CRC-32 and the size modulo 2^32 of its content, little-endian.
    constexpr std::size_t kHeader = 10;
    constexpr std::size_t kTrailer = 8;
    // A member needs at least its 10-byte header and 8-byte trailer. A negative recorded size
    // cannot match any trailer.
    if (entry.dataSize < kHeader + kTrailer || entry.size < 0)
        return Error{"Asset " + std::string(name) + " can't read by error: truncated gzip member"};
    const std::uint8_t* t = entry.data + entry.dataSize - kTrailer;
    const auto le32 = [](const std::uint8_t* b) {
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    };
    // The trailer holds the size only modulo 2^32. So a recorded size of 5,000,000,000 matches a
    // trailer value of 705,032,704.
    if (le32(t + 4) != static_cast<std::uint32_t>(entry.size))
        return Error{"Asset " + std::string(name) + " can't read by error: size mismatch"};
    // The CRC-32 is the first four trailer bytes.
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
    // Every entry reports the same mode, and IsDir stays false, because only files have entries.
    info.Mode = kEntryMode;
    info.ModTime = std::chrono::system_clock::time_point(std::chrono::seconds(entry.modTime));
    return info;
}

// An empty name lists the root. Any other name is walked part by part through the tree.
Result<std::vector<std::string>> AssetStore::assetDir(std::string_view name) const {
    const AssetNode* node = &root_;
    if (!name.empty()) {
        for (const std::string& part : splitParts(slashed(name))) {
            const auto it = node->children.find(part);
            if (it == node->children.end()) return Error{"Asset " + std::string(name) + " not found"};
            node = &it->second;
        }
    }
    // A name that ends on a file is not a folder. restoreAssets relies on this failure to fall
    // back to restoring a single file.
    if (node->entry != nullptr) return Error{"Asset " + std::string(name) + " not found"};
    std::vector<std::string> names;
    names.reserve(node->children.size());
    // The children map is ordered, so the names come back sorted.
    for (const auto& [child, _] : node->children) names.push_back(child);
    return names;
}

// Both asset and assetInfo decompress the entry before anything is written, so a damaged entry
// leaves the disk untouched.
Status AssetStore::restoreAsset(std::string_view target, std::string_view name) const {
    auto bytes = asset(name);
    if (!bytes) return bytes.status();
    auto info = assetInfo(name);
    if (!info) return info.status();

    const std::filesystem::path relative = relativeOf(name);
    // An empty path, or one that normalizes to climb above the target, is reported as not found.
    // For example, "a/../../b" becomes "../b" and is rejected.
    if (relative.empty() || *relative.begin() == "..") return Status::Fail("Asset " + std::string(name) + " not found");
    auto folder = OwnFolder::open(std::filesystem::path(target), relative.parent_path(), true);
    if (!folder) return folder.status();
    // The file is written under the last part of the normalized path, inside the folder opened for
    // the parts before it.
    return writeEntry(*folder, relative.filename().string(), *bytes, *info);
}

Status AssetStore::restoreAssets(std::string_view target, std::string_view name) const {
    auto children = assetDir(name);
    // A name that is not a folder is restored as a single file, which also reports a name that is
    // missing altogether.
    if (!children) return restoreAsset(target, name);
    // Each folder is made once, for all that goes into it.
    const std::filesystem::path relative = relativeOf(name);
    // Unlike restoreAsset, an empty path is allowed here: it stands for the root, and the whole
    // store is restored into target itself.
    if (!relative.empty() && *relative.begin() == "..") return Status::Fail("Asset " + std::string(name) + " not found");
    auto folder = OwnFolder::open(std::filesystem::path(target), relative, true);
    if (!folder) return folder.status();
    // The name is passed on as given, not normalized, because the child names are looked up in the
    // store beneath it.
    return restoreInto(*folder, std::string(name), *children);
}

Status AssetStore::restoreInto(const OwnFolder& folder, const std::string& name,
                               const std::vector<std::string>& children) const {
    for (const std::string& child : children) {
        // Children of the root have no prefix, so "" plus "css" gives "css", not "/css".
        const std::string childName = name.empty() ? child : name + "/" + child;
        // A child that lists as a folder is recursed into through its own folder handle. Anything
        // else is treated as a file.
        if (auto grandchildren = assetDir(childName)) {
            auto sub = folder.child(child, true);
            if (!sub) return sub.status();
            if (Status st = restoreInto(*sub, childName, *grandchildren); !st) return st;
            continue;
        }
        auto bytes = asset(childName);
        if (!bytes) return bytes.status();
        auto info = assetInfo(childName);
        if (!info) return info.status();
        // The first failure stops the walk, and files already written stay in place.
        if (Status st = writeEntry(folder, child, *bytes, *info); !st) return st;
    }
    return Status::Ok();
}

}  // namespace tovi::assets
