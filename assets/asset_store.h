// The resource store: the front-end and the shell's archives, compressed inside the program,
// found by relative path. Built once from a table of stored entries and read-only afterwards,
// so every operation may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/gzip.h"
#include "assets/stored_entry.h"
#include "common/result.h"

namespace tovi {
class OwnFolder;
}

namespace tovi::assets {

struct AssetFileInfo {
    std::string Name;          // the whole relative path
    std::int64_t Size = 0;
    std::uint32_t Mode = kEntryMode;
    std::chrono::system_clock::time_point ModTime;
    bool IsDir = false;
};

// What a stored file's content is known by without unpacking it: its size and the CRC-32 the
// gzip member carries in its trailer.
struct AssetFingerprint {
    std::uint64_t Size = 0;
    std::uint32_t CRC32 = 0;

    bool operator==(const AssetFingerprint&) const = default;
};

// A folder (reader empty) or a file (entry set, no children).
struct AssetNode {
    const StoredEntry* entry = nullptr;
    std::map<std::string, AssetNode, std::less<>> children;
};

class AssetStore {
public:
    explicit AssetStore(std::span<const StoredEntry> entries);

    Result<Bytes> asset(std::string_view name) const;
    Result<AssetFileInfo> assetInfo(std::string_view name) const;
    Result<AssetFingerprint> assetFingerprint(std::string_view name) const;
    Result<std::vector<std::string>> assetDir(std::string_view name) const;
    Status restoreAsset(std::string_view target, std::string_view name) const;
    Status restoreAssets(std::string_view target, std::string_view name) const;

private:
    // Restores the listed children of the folder `name` into its folder on disk, open as `folder`.
    Status restoreInto(const OwnFolder& folder, const std::string& name, const std::vector<std::string>& children) const;

    std::map<std::string, const StoredEntry*, std::less<>> table_;
    AssetNode root_;
};

// The entry reader: decompresses anew on every call.
Result<Bytes> readEntry(const StoredEntry& entry);

// A text in double quotes with the usual escapes (as error texts show paths).
std::string quoted(std::string_view text);

}  // namespace tovi::assets
