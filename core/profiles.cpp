#include "core/profiles.h"

#include <utility>

#include "common/file_io.h"
#include "common/json.h"
#include "core/lang.h"
#include "core/library_lock.h"
#include "core/macros.h"
#include "core/storage_files.h"

namespace tovi::core {
namespace {

// The profile page's key for a name that is taken; the provided language files lack it, so the
// text is empty there.
constexpr std::string_view kProfileExistsKey = "mm_model_apn_exists";

using Mode = LibraryLock::Mode;

Status nameExists(const StoreContext& ctx) {
    return Status::Fail(getMultLang(ctx.dataFolder, ctx.language, kProfileExistsKey));
}

std::string encodeForModel(driver::Profile& profile, const std::string& modelID) {
    profile.Version = kProfileVersion;
    profile.ModelID = modelID;
    return json::encode(profile);
}

}  // namespace

std::vector<std::string> getProfiles(const StoreContext& ctx, const std::string& modelID) {
    auto dir = getProfileDir(ctx, modelID);
    if (!dir) return {};
    const LibraryLock lock(Mode::Read);
    return listEntries(*dir, /*wantFolders=*/false);
}

Status addProfile(const StoreContext& ctx, const std::string& modelID, const std::string& name) {
    auto path = getProfilePath(ctx, modelID, name);
    if (!path) return path.status();
    const LibraryLock lock(Mode::Change);
    if (auto st = createFolders(path->parent_path()); !st.ok()) return st;
    auto exists = entryExists(*path);
    if (!exists) return exists.status();
    if (*exists) return nameExists(ctx);
    driver::Profile empty;
    return writeStoreFile(*path, encodeForModel(empty, modelID));
}

Status delProfile(const StoreContext& ctx, const std::string& modelID, const std::string& name) {
    auto path = getProfilePath(ctx, modelID, name);
    if (!path) return path.status();
    const LibraryLock lock(Mode::Change);
    auto exists = entryExists(*path);
    if (!exists) return exists.status();
    if (!*exists) return Status::Fail("stat " + path->string() + ": No such file or directory");
    return removeEntry(*path);
}

std::optional<driver::Profile> readProfile(const StoreContext& ctx, const std::string& modelID,
                                           const std::string& name) {
    auto path = getProfilePath(ctx, modelID, name);
    if (!path) return std::nullopt;
    const LibraryLock lock(Mode::Read);
    auto profile = readRecordFile<driver::Profile>(*path);
    if (!profile) return std::nullopt;
    return std::move(profile).value();
}

bool saveProfile(const StoreContext& ctx, const std::string& modelID, const std::string& name,
                 driver::Profile profile) {
    auto path = getProfilePath(ctx, modelID, name);
    if (!path) return false;
    const std::string text = encodeForModel(profile, modelID);
    const LibraryLock lock(Mode::Change);
    if (!createFolders(path->parent_path()).ok()) return false;
    return writeStoreFile(*path, text).ok();
}

std::optional<driver::Profile> importProfile(const StoreContext&, const std::string& modelID,
                                             const std::string& path) {
    if (path.empty()) return std::nullopt;
    auto profile = readRecordFile<driver::Profile>(path);
    if (!profile) return std::nullopt;
    if (profile->Version != kProfileVersion || profile->ModelID != modelID) return std::nullopt;
    return std::move(profile).value();
}

bool exportProfile(const StoreContext& ctx, const std::string& modelID, const std::string&,
                   driver::Profile profile, const std::string& path, ExistingFile existing) {
    if (path.empty() || !checkNameLength(ctx, std::filesystem::path(path).filename().native()).ok()) return false;
    const std::string text = encodeForModel(profile, modelID);
    if (existing == ExistingFile::Replace) return writeStoreFile(path, text, Leftovers::Keep).ok();
    auto created = createStoreFile(path, text);
    return created && *created;
}

Status renameProfile(const StoreContext& ctx, const std::string& modelID, const std::string& name,
                     const std::string& newName) {
    auto oldPath = getProfilePath(ctx, modelID, name);
    if (!oldPath) return oldPath.status();
    auto newPath = getProfilePath(ctx, modelID, newName);
    if (!newPath) return newPath.status();

    const LibraryLock lock(Mode::Change);
    auto profile = readRecordFile<driver::Profile>(*oldPath);
    if (!profile) return profile.status();
    // The new file never takes the place of one that is there, however it got there.
    auto created = createStoreFile(*newPath, encodeForModel(*profile, modelID));
    if (!created) return created.status();
    if (!*created) return nameExists(ctx);
    return removeEntry(*oldPath);
}

std::string getSelectProfile(const StoreContext& ctx, const std::string& modelID) {
    const LibraryLock lock(Mode::Read);
    auto selected = readRecordFile<std::map<std::string, std::string>>(
        getProfileConfigPath(ctx.dataFolder));
    if (!selected) return {};
    const auto it = selected->find(modelID);
    return it == selected->end() ? std::string() : it->second;
}

std::map<std::string, std::string> decodeSelectedProfilesLenient(std::string_view text) {
    std::map<std::string, std::string> members;
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return members;
    // A decode error is ignored on purpose: the members that decoded are kept.
    (void)json::decode(*parsed, members);
    return members;
}

bool setSelectProfile(const StoreContext& ctx, const std::string& modelID, const std::string& name) {
    auto dir = getProfileDir(ctx, modelID);
    if (!dir) return false;
    // The file is read, changed and written whole: another model's choice made meanwhile would
    // be lost.
    const LibraryLock lock(Mode::Change);
    if (!createFolders(*dir).ok()) return false;

    const auto path = getProfileConfigPath(ctx.dataFolder);
    std::map<std::string, std::string> members;
    if (auto text = readStoreFile(path)) {
        members = decodeSelectedProfilesLenient(*text);
    } else if (auto exists = entryExists(path); !exists || *exists) {
        // A file that is there but cannot be read (too large, no permission) is not ours to
        // replace with one member.
        return false;
    }
    members[modelID] = name;
    return writeStoreFile(path, json::encode(members)).ok();
}

driver::Profile processProfileMacros(const StoreContext& ctx, driver::Profile profile) {
    if (!profile.KeySet) return profile;
    for (auto& layer : *profile.KeySet) {
        if (!layer) continue;
        for (auto& key : *layer) {
            if (key.Value != "0x8000" || !key.Macro) continue;
            if (key.Macro->Category.empty() || key.Macro->Name.empty()) continue;
            auto stored = readMacro(ctx, key.Macro->Category, key.Macro->Name);
            if (!stored) continue;
            // The key is copied on write: the caller's profile may share its macro record.
            auto macro = std::make_shared<driver::MacroDefine>(*key.Macro);
            macro->Content = std::move(stored->Content);
            key.Macro = std::move(macro);
        }
    }
    return profile;
}

}  // namespace tovi::core
