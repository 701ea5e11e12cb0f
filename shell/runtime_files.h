// What the shell keeps in the data folder: the front-end restored from the store, its own
// runtime unpacked into "vendor" (the page-side bridge and the browser profile defaults), and
// the browser profile.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"
#include "shell/shell.h"

namespace tovi::shell {

inline constexpr const char* kBridgeArchive = "vendor/tovi-bridge.tar";
inline constexpr const char* kRuntimeArchive = "vendor/tovi-runtime.tar";
inline constexpr const char* kBridgeScript = "bridge.js";
inline constexpr const char* kProfileDefaults = "Preferences";
// The browser profiles, one for each host: machines that share a home (a network home) never
// run two browsers on one profile, and a lock left by a host that is gone stops no other.
inline constexpr const char* kProfilesFolder = "browsers";
// What the start-up check learnt about the restored front-end. Kept with the shell's own files,
// outside "resources", so the restored folder holds exactly the store's files.
inline constexpr const char* kRestoreManifest = "vendor/resources.manifest";

// Stands in the data folder while the store is being brought into it: put there before
// unpackRuntime or syncResources touches anything, taken away once syncResources has brought
// every file up to date. A folder that holds "resources" and "vendor" is used as it stands only
// without it, so a restore cut off at any moment (the program killed) is completed by the next
// start.
inline constexpr const char* kRestoreUnderway = "resources.restoring";

// Whether a restore into this folder was begun and never finished (anything standing in the
// mark's place counts).
bool restoreUnfinished(const std::filesystem::path& dataFolder);

// Brings <data>/resources up to date with the store: a file that is missing or whose size or
// checksum differs is restored; an unchanged one is left as it is. When the store offers
// fingerprints, a file that the restore manifest saw with the same stamp is not read at all,
// and the manifest is rewritten when anything differed. The restore mark comes off at the end.
Status syncResources(const StoreOps& store, const std::string& dataFolder);

// Unpacks each archive into its folder of <data>/vendor when that folder is not there yet. It is
// the first step of a restore: the restore mark is put in place before anything else.
Status unpackRuntime(const StoreOps& store, const std::string& dataFolder, const std::string& runtimeVersion,
                     const std::string& bridgeVersion);

std::string bridgeFolder(const std::string& dataFolder, const std::string& bridgeVersion);
std::string runtimeFolder(const std::string& dataFolder, const std::string& runtimeVersion);

// The page-side bridge script from the unpacked runtime.
Result<std::string> loadBridgeScript(const std::string& dataFolder, const std::string& bridgeVersion);

// This host's browser profile folder: <data>/browsers/<host name>.
std::string browserProfileFolder(const std::string& dataFolder);

// The browser profile folder, seeded with the profile defaults on first use, with the settings
// the program owns (browser_profile.h) in place.
Result<std::string> prepareProfile(const std::string& dataFolder, const std::string& runtimeVersion);

// The data folder must be one the program may write: the settings and the browser's profile are
// kept there. An error that names it and says why otherwise (a read-only mount, no access).
Status checkDataFolderWritable(const std::string& dataFolder);

}  // namespace tovi::shell
