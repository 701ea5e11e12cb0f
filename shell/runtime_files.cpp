#include "shell/runtime_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <zlib.h>

#include "assets/restore_manifest.h"
#include "assets/tar.h"
#include "common/file_io.h"
#include "common/own_files.h"
#include "platform/paths.h"
#include "shell/browser_profile.h"

namespace tovi::shell {

namespace fs = std::filesystem;

namespace {

// The file, read from where it was opened, has exactly `size` bytes whose CRC-32 is `crc`.
bool sameContent(ReadableFile& file, std::uint64_t size, uLong crc) {
    if (static_cast<std::uint64_t>(file.status().st_size) != size) return false;
    uLong sum = crc32(0L, Z_NULL, 0);
    char buf[64 * 1024];
    std::uint64_t total = 0;
    for (;;) {
        auto n = file.read(buf);
        if (!n) return false;
        if (*n == 0) break;
        sum = crc32(sum, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(*n));
        total += *n;
    }
    return total == size && sum == crc;
}

// What the check knew from the last start and what it learns now. Files the manifest vouches for
// are only counted, so a start with nothing changed copies nothing.
struct CheckMemory {
    assets::RestoreManifest known;
    std::vector<std::string_view> stillKnown;   // names in `known`
    assets::RestoreManifest learnt;             // files read or restored this time

    bool changed() const { return !learnt.files().empty() || stillKnown.size() != known.files().size(); }

    assets::RestoreManifest merged() const {
        assets::RestoreManifest all = learnt;
        for (const std::string_view name : stillKnown) {
            const auto& f = known.files().find(name)->second;
            all.record(name, f.stamp, f.entry);
        }
        return all;
    }
};

// A restored file counts only as a regular file reached through real folders: anything else in
// its place (a link above all) is restored over, never read or written through. With the
// store's fingerprints a file whose stamp the manifest recorded is not read at all; any other
// file is compared by content and restored when it differs. `restored`: the store has just
// written the file, so only its stamp is taken.
Status syncFile(const StoreOps& store, const std::string& dataFolder, const OwnFolder& folder, const std::string& name,
                const std::string& leaf, CheckMemory& memory, bool restored) {
    const auto record = [&](const assets::AssetFingerprint& entry) {
        if (const auto now = folder.entry(leaf)) {
            if (const auto stamp = assets::stampOf(*now)) memory.learnt.record(name, *stamp, entry);
        }
    };
    if (!store.fingerprint) {
        if (restored) return Status::Ok();
        if (auto file = folder.readFile(leaf)) {
            auto bytes = store.asset(name);
            if (!bytes) return bytes.status();
            const auto& want = bytes.value();
            if (sameContent(*file, want.size(), crc32(crc32(0L, Z_NULL, 0), want.data(), static_cast<uInt>(want.size()))))
                return Status::Ok();
        }
        return store.restoreAssets(dataFolder, name);
    }
    auto fp = store.fingerprint(name);
    if (!fp) return Error{fp.error()};
    const assets::AssetFingerprint entry{fp->size, fp->crc32};
    if (restored) {
        record(entry);
        return Status::Ok();
    }
    const auto found = folder.entry(leaf);
    const auto before = found ? assets::stampOf(*found) : std::nullopt;
    if (before && memory.known.vouchesFor(name, *before, entry)) {
        memory.stillKnown.push_back(memory.known.files().find(name)->first);
        return Status::Ok();
    }
    if (before) {
        if (auto file = folder.readFile(leaf); file && sameContent(*file, fp->size, fp->crc32)) {
            // Only a file that did not change while it was read is vouched for.
            if (const auto now = file->statusNow(); now && assets::stampOf(*now) == before) {
                memory.learnt.record(name, *before, entry);
            }
            return Status::Ok();
        }
    }
    if (Status st = store.restoreAssets(dataFolder, name); !st) return st;
    record(entry);
    return Status::Ok();
}

// Walks the store's folder `name` and the folder `leaf` in `parent` together. A folder that is
// missing, or where something else stands, is restored whole from the store.
Status syncTree(const StoreOps& store, const std::string& dataFolder, const OwnFolder& parent, const std::string& name,
                const std::string& leaf, CheckMemory& memory, bool restored) {
    auto children = store.assetDir(name);
    if (!children) return syncFile(store, dataFolder, parent, name, leaf, memory, restored);
    auto folder = parent.child(leaf, false);
    if (!folder && !restored) {
        if (Status st = store.restoreAssets(dataFolder, name); !st) return st;
        restored = true;
        folder = parent.child(leaf, false);
    }
    if (!folder) return folder.status();
    for (const std::string& child : children.value()) {
        if (Status st = syncTree(store, dataFolder, *folder, name + "/" + child, child, memory, restored); !st) return st;
    }
    return Status::Ok();
}

std::string versioned(const char* base, const std::string& version) {
    return version.empty() ? std::string(base) : std::string(base) + "-v" + version;
}

// Unpacks the archive into <data>/<folder> unless that already holds the file the program needs
// from it (`key`) as a file of its own. The folder is the program's own: whatever stands in its
// place (a link, a file, a folder without the key file) is replaced whole.
Status unpackInto(const StoreOps& store, const char* archive, const fs::path& dataFolder, const fs::path& folder,
                  const char* key) {
    if (openOwnFile(dataFolder, folder / key)) return Status::Ok();
    auto bytes = store.asset(archive);
    if (!bytes) return bytes.status();
    auto files = assets::readTar(bytes.value());
    if (!files) return Status::Fail(std::string(archive) + ": " + files.error());
    // Unpack beside the folder and move it in place whole, so a crash never leaves half.
    const fs::path target = dataFolder / folder;
    const fs::path staging = target.string() + ".unpacking";
    std::error_code ec;
    fs::remove_all(staging, ec);
    if (Status st = createFolders(staging); !st) return st;
    for (const auto& f : files.value()) {
        const fs::path name(f.name);
        if (Status st = makeOwnFolders(staging, name.parent_path()); !st) return st;
        const std::string_view data(reinterpret_cast<const char*>(f.data.data()), f.data.size());
        if (Status st = writeOwnFile(staging / name, data); !st) return st;
    }
    fs::remove_all(target, ec);
    if (ec) return Status::Fail("remove " + target.string() + ": " + ec.message());
    fs::rename(staging, target, ec);
    if (ec) return Status::Fail("rename " + staging.string() + ": " + ec.message());
    return Status::Ok();
}

fs::path vendorFolder(const char* base, const std::string& version) { return fs::path("vendor") / versioned(base, version); }

// Once per restore, however many of its steps put it. A mark that cannot be written is left to
// the restore itself, which meets the same folder and says what is wrong with it.
void markRestoreUnderway(const std::string& dataFolder) {
    if (!restoreUnfinished(dataFolder)) (void)writeOwnFile(fs::path(dataFolder) / kRestoreUnderway, "");
}

}  // namespace

bool restoreUnfinished(const fs::path& dataFolder) {
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(dataFolder / kRestoreUnderway, ec).type();
    // A folder that cannot be looked into is left to what uses it, as before there was a mark.
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

Status syncResources(const StoreOps& store, const std::string& dataFolder) {
    if (!store.asset || !store.assetDir || !store.restoreAssets) return Status::Fail("the resource store is incomplete");
    const fs::path manifest = fs::path(dataFolder) / kRestoreManifest;
    CheckMemory memory;
    if (store.fingerprint) {
        // Missing or damaged: every file is compared by content, as on a first start.
        if (auto known = assets::loadRestoreManifest(manifest)) memory.known = std::move(known).value();
        memory.stillKnown.reserve(memory.known.files().size());
    }
    auto data = OwnFolder::open(dataFolder, {}, true);
    if (!data) return data.status();
    markRestoreUnderway(dataFolder);
    if (Status st = syncTree(store, dataFolder, *data, "resources", "resources", memory, false); !st) return st;
    if (store.fingerprint && memory.changed()) {
        // Without it the next start only compares every file again.
        if (makeOwnFolders(dataFolder, fs::path(kRestoreManifest).parent_path())) {
            (void)assets::saveRestoreManifest(manifest, memory.merged());
        }
    }
    // Every file is in place now; a mark that cannot go only makes the next start look again.
    std::error_code ec;
    fs::remove(fs::path(dataFolder) / kRestoreUnderway, ec);
    return Status::Ok();
}

std::string bridgeFolder(const std::string& dataFolder, const std::string& bridgeVersion) {
    return (fs::path(dataFolder) / vendorFolder("tovi-bridge", bridgeVersion)).string();
}

std::string runtimeFolder(const std::string& dataFolder, const std::string& runtimeVersion) {
    return (fs::path(dataFolder) / vendorFolder("tovi-runtime", runtimeVersion)).string();
}

Status unpackRuntime(const StoreOps& store, const std::string& dataFolder, const std::string& runtimeVersion,
                     const std::string& bridgeVersion) {
    markRestoreUnderway(dataFolder);
    if (Status st = makeOwnFolders(dataFolder, "vendor"); !st) return st;
    if (Status st = unpackInto(store, kBridgeArchive, dataFolder, vendorFolder("tovi-bridge", bridgeVersion), kBridgeScript);
        !st) {
        return st;
    }
    return unpackInto(store, kRuntimeArchive, dataFolder, vendorFolder("tovi-runtime", runtimeVersion), kProfileDefaults);
}

Result<std::string> loadBridgeScript(const std::string& dataFolder, const std::string& bridgeVersion) {
    const fs::path path = fs::path(bridgeFolder(dataFolder, bridgeVersion)) / kBridgeScript;
    auto script = readFile(path);
    if (!script) return Error{"the shell's runtime is missing: " + script.error()};
    return script;
}

std::string browserProfileFolder(const std::string& dataFolder) {
    return (fs::path(dataFolder) / kProfilesFolder / platform::plainHostName()).string();
}

Result<std::string> prepareProfile(const std::string& dataFolder, const std::string& runtimeVersion) {
    const fs::path defaults = fs::path(runtimeFolder(dataFolder, runtimeVersion)) / kProfileDefaults;
    const fs::path profile = fs::path(kProfilesFolder) / platform::plainHostName();
    if (Status st = enforceOwnedPreferences(dataFolder, profile / "Default" / kProfileDefaults, defaults); !st) {
        return Error{st.message()};
    }
    return (fs::path(dataFolder) / profile).string();
}

Status checkDataFolderWritable(const std::string& dataFolder) {
    if (::faccessat(AT_FDCWD, dataFolder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return Status::Ok();
    return Status::Fail("the data folder " + dataFolder + " cannot be written: " + std::strerror(errno));
}

}  // namespace tovi::shell
