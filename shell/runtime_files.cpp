#include "shell/runtime_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "assets/restore_manifest.h"
#include "assets/tar.h"
#include "shell/browser_profile.h"

namespace tovi::shell {

namespace fs = std::filesystem;

namespace {

// The file has exactly `size` bytes whose CRC-32 is `crc`: it is current.
bool sameContent(const fs::path& file, std::uint64_t size, uLong crc) {
    std::error_code ec;
    const auto have = fs::file_size(file, ec);
    if (ec || have != size) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    uLong sum = crc32(0L, Z_NULL, 0);
    char buf[64 * 1024];
    std::uint64_t total = 0;
    while (in) {
        in.read(buf, sizeof buf);
        const auto n = static_cast<std::size_t>(in.gcount());
        sum = crc32(sum, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(n));
        total += n;
    }
    return !in.bad() && total == size && sum == crc;
}

// Whether the restored file still matches the store; without fingerprints the entry is unpacked
// to learn its checksum.
Result<bool> isCurrent(const StoreOps& store, const fs::path& file, const std::string& name) {
    auto bytes = store.asset(name);
    if (!bytes) return Error{bytes.error()};
    const auto& want = bytes.value();
    return sameContent(file, want.size(),
                       crc32(crc32(0L, Z_NULL, 0), want.data(), static_cast<uInt>(want.size())));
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

// With the store's fingerprints a file whose stamp the manifest recorded is not read at all;
// any other file is compared by content and restored when it differs.
Status syncFile(const StoreOps& store, const std::string& dataFolder, const std::string& name, CheckMemory& memory) {
    const std::string file = dataFolder + "/" + name;
    if (!store.fingerprint) {
        auto current = isCurrent(store, file, name);
        if (!current) return current.status();
        return current.value() ? Status::Ok() : store.restoreAssets(dataFolder, name);
    }
    auto fp = store.fingerprint(name);
    if (!fp) return Error{fp.error()};
    const assets::AssetFingerprint entry{fp->size, fp->crc32};
    const auto before = assets::stampOf(file.c_str());
    if (before && memory.known.vouchesFor(name, *before, entry)) {
        memory.stillKnown.push_back(memory.known.files().find(name)->first);
        return Status::Ok();
    }
    if (before && sameContent(file, fp->size, fp->crc32)) {
        // Only a file that did not change while it was read is vouched for.
        if (const auto after = assets::stampOf(file.c_str()); after && *after == *before) {
            memory.learnt.record(name, *after, entry);
        }
        return Status::Ok();
    }
    if (Status st = store.restoreAssets(dataFolder, name); !st) return st;
    if (const auto after = assets::stampOf(file.c_str())) memory.learnt.record(name, *after, entry);
    return Status::Ok();
}

Status syncTree(const StoreOps& store, const std::string& dataFolder, const std::string& name, CheckMemory& memory) {
    auto children = store.assetDir(name);
    if (!children) return syncFile(store, dataFolder, name, memory);
    for (const std::string& child : children.value()) {
        if (Status st = syncTree(store, dataFolder, name + "/" + child, memory); !st) return st;
    }
    return Status::Ok();
}

std::string versioned(const char* base, const std::string& version) {
    return version.empty() ? std::string(base) : std::string(base) + "-v" + version;
}

Status unpackInto(const StoreOps& store, const char* archive, const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return Status::Ok();
    auto bytes = store.asset(archive);
    if (!bytes) return bytes.status();
    auto files = assets::readTar(bytes.value());
    if (!files) return Status::Fail(std::string(archive) + ": " + files.error());
    // Unpack beside the folder and move it in place whole, so a crash never leaves half.
    const fs::path staging = folder.string() + ".unpacking";
    fs::remove_all(staging, ec);
    for (const auto& f : files.value()) {
        const fs::path target = staging / f.name;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return Status::Fail("mkdir " + target.parent_path().string() + ": " + ec.message());
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(f.data.data()), static_cast<std::streamsize>(f.data.size()));
        out.close();
        if (!out) return Status::Fail("write " + target.string() + ": failed");
        ::chmod(target.c_str(), 0644);
    }
    fs::create_directories(staging, ec);
    fs::rename(staging, folder, ec);
    if (ec) return Status::Fail("rename " + staging.string() + ": " + ec.message());
    return Status::Ok();
}

}  // namespace

Status syncResources(const StoreOps& store, const std::string& dataFolder) {
    if (!store.asset || !store.assetDir || !store.restoreAssets) return Status::Fail("the resource store is incomplete");
    const fs::path manifest = fs::path(dataFolder) / kRestoreManifest;
    CheckMemory memory;
    if (store.fingerprint) {
        // Missing or damaged: every file is compared by content, as on a first start.
        if (auto known = assets::loadRestoreManifest(manifest)) memory.known = std::move(known).value();
        memory.stillKnown.reserve(memory.known.files().size());
    }
    if (Status st = syncTree(store, dataFolder, "resources", memory); !st) return st;
    if (store.fingerprint && memory.changed()) {
        // Without it the next start only compares every file again.
        std::error_code ec;
        fs::create_directories(manifest.parent_path(), ec);
        (void)assets::saveRestoreManifest(manifest, memory.merged());
    }
    return Status::Ok();
}

std::string bridgeFolder(const std::string& dataFolder, const std::string& bridgeVersion) {
    return (fs::path(dataFolder) / "vendor" / versioned("tovi-bridge", bridgeVersion)).string();
}

std::string runtimeFolder(const std::string& dataFolder, const std::string& runtimeVersion) {
    return (fs::path(dataFolder) / "vendor" / versioned("tovi-runtime", runtimeVersion)).string();
}

Status unpackRuntime(const StoreOps& store, const std::string& dataFolder, const std::string& runtimeVersion,
                     const std::string& bridgeVersion) {
    std::error_code ec;
    fs::create_directories(fs::path(dataFolder) / "vendor", ec);
    if (ec) return Status::Fail("mkdir " + (fs::path(dataFolder) / "vendor").string() + ": " + ec.message());
    if (Status st = unpackInto(store, kBridgeArchive, bridgeFolder(dataFolder, bridgeVersion)); !st) return st;
    return unpackInto(store, kRuntimeArchive, runtimeFolder(dataFolder, runtimeVersion));
}

Result<std::string> loadBridgeScript(const std::string& dataFolder, const std::string& bridgeVersion) {
    const fs::path path = fs::path(bridgeFolder(dataFolder, bridgeVersion)) / kBridgeScript;
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error{"the shell's runtime is missing: " + path.string()};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Result<std::string> prepareProfile(const std::string& dataFolder, const std::string& runtimeVersion) {
    const fs::path profile = fs::path(dataFolder) / kProfileFolder;
    const fs::path defaults = fs::path(runtimeFolder(dataFolder, runtimeVersion)) / kProfileDefaults;
    if (Status st = enforceOwnedPreferences(profile / "Default" / kProfileDefaults, defaults); !st) return Error{st.message()};
    return profile.string();
}

}  // namespace tovi::shell
