/*
 * Gives the program one shared AssetStore, built from the packed entry table on first use, and
 * wraps each of its read and restore methods in a free function that forwards the call unchanged.
 */
#include "assets/assets.h"

namespace tovi::assets {

const AssetStore& store() {
    // A function-local static is built once, on the first call, and the language makes that first
    // construction safe when several threads call at the same time.
    static const AssetStore instance(storedEntries());
    return instance;
}

Result<Bytes> Asset(std::string_view name) { return store().asset(name); }
Result<AssetFileInfo> AssetInfo(std::string_view name) { return store().assetInfo(name); }
Result<AssetFingerprint> AssetFingerprintOf(std::string_view name) {
    return store().assetFingerprint(name);
}
Result<std::vector<std::string>> AssetDir(std::string_view name) { return store().assetDir(name); }
Status RestoreAsset(std::string_view target, std::string_view name) {
    return store().restoreAsset(target, name);
}
Status RestoreAssets(std::string_view target, std::string_view name) {
    return store().restoreAssets(target, name);
}

}  // namespace tovi::assets
