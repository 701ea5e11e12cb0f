// The program's own resource store (the table the build packed), as free functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_store.h"

namespace tovi::assets {

const AssetStore& store();

Result<Bytes> Asset(std::string_view name);
Result<AssetFileInfo> AssetInfo(std::string_view name);
// The stored file's size and CRC-32, without unpacking it.
Result<AssetFingerprint> AssetFingerprintOf(std::string_view name);
Result<std::vector<std::string>> AssetDir(std::string_view name);
Status RestoreAsset(std::string_view target, std::string_view name);
Status RestoreAssets(std::string_view target, std::string_view name);

}  // namespace tovi::assets
