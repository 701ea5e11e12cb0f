// What the shell keeps in the data folder: the front-end restored from the store, its own
// runtime unpacked into "vendor" (the page-side bridge and the browser profile defaults), and
// the browser profile.
#pragma once

#include <string>

#include "common/result.h"
#include "shell/shell.h"

namespace tovi::shell {

inline constexpr const char* kBridgeArchive = "vendor/tovi-bridge.tar";
inline constexpr const char* kRuntimeArchive = "vendor/tovi-runtime.tar";
inline constexpr const char* kBridgeScript = "bridge.js";
inline constexpr const char* kProfileDefaults = "Preferences";
inline constexpr const char* kProfileFolder = "browser";
// What the start-up check learnt about the restored front-end. Kept with the shell's own files,
// outside "resources", so the restored folder holds exactly the store's files.
inline constexpr const char* kRestoreManifest = "vendor/resources.manifest";

// Brings <data>/resources up to date with the store: a file that is missing or whose size or
// checksum differs is restored; an unchanged one is left as it is. When the store offers
// fingerprints, a file that the restore manifest saw with the same stamp is not read at all,
// and the manifest is rewritten when anything differed.
Status syncResources(const StoreOps& store, const std::string& dataFolder);

// Unpacks each archive into its folder of <data>/vendor when that folder is not there yet.
Status unpackRuntime(const StoreOps& store, const std::string& dataFolder, const std::string& runtimeVersion,
                     const std::string& bridgeVersion);

std::string bridgeFolder(const std::string& dataFolder, const std::string& bridgeVersion);
std::string runtimeFolder(const std::string& dataFolder, const std::string& runtimeVersion);

// The page-side bridge script from the unpacked runtime.
Result<std::string> loadBridgeScript(const std::string& dataFolder, const std::string& bridgeVersion);

// The browser profile folder, seeded with the profile defaults on first use, with the settings
// the program owns (browser_profile.h) in place.
Result<std::string> prepareProfile(const std::string& dataFolder, const std::string& runtimeVersion);

}  // namespace tovi::shell
