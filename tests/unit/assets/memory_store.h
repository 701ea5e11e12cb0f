// A store built in memory from (path, content) pairs, handed to the shell's start-up check as
// the program hands its own.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "assets/asset_store.h"
#include "shell/shell.h"

namespace tovi::assets::test_files {

struct MemoryStore {
    std::vector<std::string> paths;
    std::vector<Bytes> members;
    std::vector<StoredEntry> entries;
    std::unique_ptr<AssetStore> store;

    explicit MemoryStore(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [path, text] : files) {
            paths.push_back(path);
            members.push_back(gzipMember(Bytes(text.begin(), text.end())).value());
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            entries.push_back({paths[i], members[i].data(), members[i].size(),
                               static_cast<std::int64_t>(files[i].second.size()), 1600000000});
        }
        store = std::make_unique<AssetStore>(entries);
    }
    // Without fingerprints the check unpacks an entry to compare it, as with a store that has none.
    shell::StoreOps ops(bool fingerprints = true) const {
        shell::StoreOps o;
        o.asset = [this](std::string_view n) { return store->asset(n); };
        o.assetDir = [this](std::string_view n) { return store->assetDir(n); };
        o.restoreAssets = [this](std::string_view t, std::string_view n) { return store->restoreAssets(t, n); };
        if (!fingerprints) return o;
        o.fingerprint = [this](std::string_view n) -> tovi::Result<tovi::shell::ContentFingerprint> {
            auto fp = store->assetFingerprint(n);
            if (!fp) return tovi::Error{fp.error()};
            return tovi::shell::ContentFingerprint{fp->Size, fp->CRC32};
        };
        return o;
    }
};

}  // namespace tovi::assets::test_files
