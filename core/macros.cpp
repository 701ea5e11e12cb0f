/*
 * Carries out the macro library's requests on files under the library folder. Each operation first
 * resolves its category or macro path through the store's name checks, which can fail without
 * touching the disk, and only then takes the library lock: Read for listings and reads, Change for
 * anything that checks and then writes or removes. The check and the act it guards run under the
 * same lock. Name clashes answer a text of the current language; other failures pass the file
 * system's status through. Import and export work on the user's own paths and take no lock.
 */
#include "core/macros.h"

#include <utility>

#include "common/file_io.h"
#include "common/json.h"
#include "core/lang.h"
#include "core/library_lock.h"
#include "core/storage_files.h"

namespace tovi::core {
namespace {

// Keys looked up with getMultLang for the refusal texts.
constexpr std::string_view kCategoryExistsKey = "mm_model_amc_exists";
constexpr std::string_view kMacroExistsKey = "mm_model_amn_exists";
constexpr std::string_view kExportExistsKey = "export_file_exists";

using Mode = LibraryLock::Mode;

// The message is whatever the language file holds for key, so it may be empty when the key or file
// is missing, while the status still fails.
Status nameExists(const StoreContext& ctx, std::string_view key) {
    return Status::Fail(getMultLang(ctx.dataFolder, ctx.language, key));
}

// Stamps the version and the name over what the record held, so the stored name always follows the
// file name; the caller's record is changed too.
std::string encodeNamed(driver::Macrofile& macrofile, const std::string& name) {
    macrofile.Version = kMacroVersion;
    macrofile.Name = name;
    return json::encode(macrofile);
}

// The status query that precedes removing or saving: its failure, absence included, is the
// answer.
Status mustExist(const std::filesystem::path& path) {
    // An error of the query itself is passed through unchanged; only a clean "absent" answer is
    // turned into the not-found failure naming the path.
    auto exists = entryExists(path);
    if (!exists) return exists.status();
    if (!*exists) return Status::Fail("stat " + path.string() + ": No such file or directory");
    return Status::Ok();
}

}  // namespace

std::vector<std::string> getMacroCategorys(const StoreContext& ctx) {
    const LibraryLock lock(Mode::Read);
    return listEntries(getMacroDir(ctx.dataFolder), /*wantFolders=*/true);
}

Status addMacroCategory(const StoreContext& ctx, const std::string& category) {
    // The name is checked before the lock is taken, so a refused name never waits on other
    // requests.
    auto dir = getMacroCategoryDir(ctx, category);
    if (!dir) return dir.status();
    const LibraryLock lock(Mode::Change);
    auto exists = entryExists(*dir);
    if (!exists) return exists.status();
    // Any entry with the category's name, a file as well as a folder, counts as taken.
    if (*exists) return nameExists(ctx, kCategoryExistsKey);
    return createFolders(*dir);
}

Status delMacroCategory(const StoreContext& ctx, const std::string& category) {
    auto dir = getMacroCategoryDir(ctx, category);
    if (!dir) return dir.status();
    // Changes to the category's macros wait: nothing is saved into it while it empties.
    const LibraryLock lock(Mode::Change);
    // A missing category fails here instead of reaching removeTree.
    if (auto st = mustExist(*dir); !st.ok()) return st;
    return removeTree(*dir);
}

std::vector<std::string> getMacros(const StoreContext& ctx, const std::string& category) {
    auto dir = getMacroCategoryDir(ctx, category);
    // A refused category name reads as empty, the same as a missing category.
    if (!dir) return {};
    const LibraryLock lock(Mode::Read);
    return listEntries(*dir, /*wantFolders=*/false);
}

Status addMacro(const StoreContext& ctx, const std::string& category, const std::string& name) {
    auto path = getMacroPath(ctx, category, name);
    if (!path) return path.status();
    const LibraryLock lock(Mode::Change);
    auto exists = entryExists(*path);
    if (!exists) return exists.status();
    if (*exists) return nameExists(ctx, kMacroExistsKey);
    // A default record, which encodeNamed gives only the version and the name.
    driver::Macrofile fresh;
    // In a missing category the write fails with the file system's error: no folder is made.
    return writeStoreFile(*path, encodeNamed(fresh, name));
}

Status delMacro(const StoreContext& ctx, const std::string& category, const std::string& name) {
    auto path = getMacroPath(ctx, category, name);
    if (!path) return path.status();
    const LibraryLock lock(Mode::Change);
    // A missing macro fails here with the not-found status instead of reaching removeEntry.
    if (auto st = mustExist(*path); !st.ok()) return st;
    return removeEntry(*path);
}

std::optional<driver::Macrofile> readMacro(const StoreContext& ctx, const std::string& category,
                                           const std::string& name) {
    auto path = getMacroPath(ctx, category, name);
    if (!path) return std::nullopt;
    const LibraryLock lock(Mode::Read);
    auto macrofile = readRecordFile<driver::Macrofile>(*path);
    if (!macrofile) return std::nullopt;
    return std::move(macrofile).value();
}

Status saveMacro(const StoreContext& ctx, const std::string& category, const std::string& name,
                 driver::Macrofile macrofile) {
    auto path = getMacroPath(ctx, category, name);
    if (!path) return path.status();
    const LibraryLock lock(Mode::Change);
    // The file must already exist, so a macro deleted by another request while the page edited it
    // stays deleted instead of coming back.
    if (auto st = mustExist(*path); !st.ok()) return st;
    return writeStoreFile(*path, encodeNamed(macrofile, name));
}

// No lock and no store name checks: the path is a file the user picked, not an entry of the
// library.
std::optional<driver::Macrofile> importMacro(const StoreContext&, const std::string& path) {
    if (path.empty()) return std::nullopt;
    auto macrofile = readRecordFile<driver::Macrofile>(path);
    if (!macrofile || macrofile->Version != kMacroVersion) return std::nullopt;
    return std::move(macrofile).value();
}

Status exportMacro(const StoreContext& ctx, const std::string& name, driver::Macrofile macrofile,
                   const std::string& path, ExistingFile existing) {
    if (path.empty()) return Status::Fail("export: no file chosen");
    // The file type's extension may have made the chosen name too long.
    if (auto st = checkNameLength(ctx, std::filesystem::path(path).filename().native()); !st.ok()) return st;
    const std::string text = encodeNamed(macrofile, name);
    if (existing == ExistingFile::Replace) return writeStoreFile(path, text, Leftovers::Keep);
    // With Keep the file is only created, never opened over an existing one, so a file that
    // appears after exportTarget looked is still not replaced; an error is the file system's,
    // false means something was there.
    auto created = createStoreFile(path, text);
    if (!created) return created.status();
    if (!*created) return Status::Fail(getMultLang(ctx.dataFolder, ctx.language, kExportExistsKey));
    return Status::Ok();
}

Status renameMacro(const StoreContext& ctx, const std::string& category, const std::string& name,
                   const std::string& newName) {
    // Both names are checked before the lock is taken, so a refused new name touches nothing.
    auto oldPath = getMacroPath(ctx, category, name);
    if (!oldPath) return oldPath.status();
    auto newPath = getMacroPath(ctx, category, newName);
    if (!newPath) return newPath.status();

    const LibraryLock lock(Mode::Change);
    // The old macro is read under the same lock as the write, so the copy carries its latest saved
    // content.
    auto macrofile = readRecordFile<driver::Macrofile>(*oldPath);
    if (!macrofile) return macrofile.status();
    // The new file never takes the place of one that is there, however it got there.
    auto created = createStoreFile(*newPath, encodeNamed(*macrofile, newName));
    if (!created) return created.status();
    // Renaming a macro to its own name ends here too, since the old file is already at the new
    // path.
    if (!*created) return nameExists(ctx, kMacroExistsKey);
    // The old file goes only after the new one is written; when removal fails, both files stay.
    return removeEntry(*oldPath);
}

}  // namespace tovi::core
