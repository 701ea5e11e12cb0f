// The macro library: categories are folders in the library folder, each macro one file in its
// category. Nothing is held in memory; files are replaced whole. Each operation holds the
// library's lock (core/library_lock.h) for its file work, so requests that run at once end as
// if they had run one after another.
//
// Categories and macro names must be plain names (checkStoreName); any other name is refused
// before anything is touched, so no operation reaches the library folder itself or outside it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "core/export_path.h"
#include "core/storage_paths.h"
#include "driver/records.h"

namespace tovi::core {

// Stored and exported macros carry this format version.
inline constexpr std::uint32_t kMacroVersion = 1;

// The category folders of the library, in byte order; files there are skipped. Empty when the
// library is missing or unreadable.
std::vector<std::string> getMacroCategorys(const StoreContext& ctx);

// Creates the category (and the library folder when missing). A name already taken by a folder
// or a file answers the current language's "mm_model_amc_exists" text.
Status addMacroCategory(const StoreContext& ctx, const std::string& category);

// Removes the category folder with every macro in it; the file system's error when it is
// missing or cannot be removed.
Status delMacroCategory(const StoreContext& ctx, const std::string& category);

// The macro files of the category, in byte order; sub-folders are skipped. Empty when the
// category is missing or unreadable.
std::vector<std::string> getMacros(const StoreContext& ctx, const std::string& category);

// Creates a new macro file (Version 1, the name, nothing else) in an existing category; the
// category is not created. A name that exists answers the "mm_model_amn_exists" text.
Status addMacro(const StoreContext& ctx, const std::string& category, const std::string& name);

// Removes the macro file; the file system's error when it is missing or cannot be removed.
Status delMacro(const StoreContext& ctx, const std::string& category, const std::string& name);

// The stored macro as it decodes (its Version is not looked at); none when missing, unreadable
// or not decoding.
std::optional<driver::Macrofile> readMacro(const StoreContext& ctx, const std::string& category,
                                           const std::string& name);

// Replaces an existing macro file with the record, Version 1 and Name = name; a macro that was
// never added answers the file system's not-found error and nothing is written.
Status saveMacro(const StoreContext& ctx, const std::string& category, const std::string& name,
                 driver::Macrofile macrofile);

// Reads a macro file the user picked; none unless it decodes and its Version is 1. Nothing is
// stored.
std::optional<driver::Macrofile> importMacro(const StoreContext& ctx, const std::string& path);

// Writes the record with Version 1 and Name = name to the file the user picked (no folder is
// created); the file system's error on failure. With ExistingFile::Keep a file at that path
// stays and the answer is the current language's "export_file_exists" text.
Status exportMacro(const StoreContext& ctx, const std::string& name, driver::Macrofile macrofile,
                   const std::string& path, ExistingFile existing = ExistingFile::Replace);

// Moves a macro to a new name in its category, rewriting it with Version 1 and the new name. A
// new name that exists (the old name included) answers the "mm_model_amn_exists" text. A failed
// write leaves only the old file; a failed removal leaves both.
Status renameMacro(const StoreContext& ctx, const std::string& category, const std::string& name,
                   const std::string& newName);

}  // namespace tovi::core
