// Key profiles: one file per profile in the model's profile folder, and "profile.json", which
// maps a model ID to the name of its selected profile. Nothing is held in memory: every call
// reads and writes its files anew under the library's lock (core/library_lock.h), so requests
// that run at once end as if they had run one after another; each file is replaced whole.
//
// Model IDs and profile names that become paths must be plain names (checkStoreName); any other
// name is refused before anything is touched and answered as a failure of the operation's kind.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "core/export_path.h"
#include "core/storage_paths.h"
#include "driver/records.h"

namespace tovi::core {

// Stored and exported profiles carry this format version.
inline constexpr std::uint32_t kProfileVersion = 2;

// The names of the files in the model's profile folder, in byte order; sub-folders are skipped.
// Empty when the folder is missing or unreadable, or the model ID is not a plain name.
std::vector<std::string> getProfiles(const StoreContext& ctx, const std::string& modelID);

// Creates the file of an empty profile (Version 2, the model ID) and the profile folder when
// missing. A name that exists answers the current language's "mm_model_apn_exists" text.
Status addProfile(const StoreContext& ctx, const std::string& modelID, const std::string& name);

// Removes the profile file; the file system's error when it is missing or cannot be removed.
Status delProfile(const StoreContext& ctx, const std::string& modelID, const std::string& name);

// The stored profile as it decodes (Version and ModelID are not checked); none when the file is
// missing, unreadable or does not decode.
std::optional<driver::Profile> readProfile(const StoreContext& ctx, const std::string& modelID,
                                           const std::string& name);

// Writes the profile with Version 2 and the model ID (its Name is kept as it comes), creating
// the profile folder when missing; false on any failure.
bool saveProfile(const StoreContext& ctx, const std::string& modelID, const std::string& name,
                 driver::Profile profile);

// Reads a profile file the user picked; none unless it decodes, its Version is 2 and its
// ModelID is exactly modelID. Nothing is stored.
std::optional<driver::Profile> importProfile(const StoreContext& ctx, const std::string& modelID,
                                             const std::string& path);

// Writes the profile with Version 2 and the model ID to the file the user picked (no folder is
// created); false on failure, and with ExistingFile::Keep when a file is at that path. name is
// not used.
bool exportProfile(const StoreContext& ctx, const std::string& modelID, const std::string& name,
                   driver::Profile profile, const std::string& path,
                   ExistingFile existing = ExistingFile::Replace);

// Moves a profile to a new name in the same folder, rewriting it with Version 2 and the model
// ID. A new name that exists (the old name included) answers the "mm_model_apn_exists" text.
// A failed write leaves only the old file; a failed removal leaves both.
Status renameProfile(const StoreContext& ctx, const std::string& modelID, const std::string& name,
                     const std::string& newName);

// The selected profile's name for the model; empty when there is none or the file is unreadable.
std::string getSelectProfile(const StoreContext& ctx, const std::string& modelID);

// Records name (empty too) as the model's selected profile, keeping the other models' members,
// and makes sure the model's profile folder exists; false on failure.
bool setSelectProfile(const StoreContext& ctx, const std::string& modelID, const std::string& name);

// The profile with the steps of every bound macro ("0x8000" with a category and a name) taken
// from the macro library; a macro that cannot be read leaves the key's own steps. Stores nothing.
driver::Profile processProfileMacros(const StoreContext& ctx, driver::Profile profile);

// The selected-profile file's members as setSelectProfile keeps them from a damaged file: the
// members that decode, one whose value is not a text with the empty text; nothing from a file
// that is not a JSON object.
std::map<std::string, std::string> decodeSelectedProfilesLenient(std::string_view text);

}  // namespace tovi::core
