// What the shell's tests share: a temporary folder and the test store's operations.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "assets/assets.h"
#include "shell/shell.h"

namespace tovi::shell::test {

// A fresh folder under the temporary folder, removed with everything in it.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& prefix = "tovi-shell") {
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        path = ::mkdtemp(tmpl.data());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// The resource store linked into the test (the e2e app and the shell's archives).
inline StoreOps storeOps() {
    StoreOps ops;
    ops.asset = [](std::string_view n) { return tovi::assets::Asset(n); };
    ops.assetDir = [](std::string_view n) { return tovi::assets::AssetDir(n); };
    ops.restoreAssets = [](std::string_view t, std::string_view n) { return tovi::assets::RestoreAssets(t, n); };
    return ops;
}

}  // namespace tovi::shell::test
